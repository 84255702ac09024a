# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
# Programs are linked statically so that they need no DLL beyond Windows' own:
# no libgcc, libstdc++ or winpthread beside the .exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(toolchainPrefix i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${toolchainPrefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${toolchainPrefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${toolchainPrefix}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${toolchainPrefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
