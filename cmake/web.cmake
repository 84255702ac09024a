# The browser build's link settings, for every program linked for the web.
#
# Debian's Emscripten 3.1.6 is used as it comes: none of its ports (its own
# SDL, FreeType, zlib...), which download their sources while building;
# its loader, built for node, fails under node 20, so programs are built
# for the web only; and its html minifier fails on -O2 output unless told
# not to minify. Its tools find Debian's node-acorn through NODE_PATH, which
# the web preset sets.
#
# A program is one page that opens from the file system: the WebAssembly
# inside it (a file beside it would need a server), as TARGET.html, with
# the presenter's page (platform/web/shell.html) around it. Its memory
# grows: the backing store of a window on a display of device pixel ratio
# 3 alone is 16 MiB. As on Windows, nothing of the program lies in the
# lowest 64 KiB of its memory, where the names made from numbers live
# (MAKEINTRESOURCE, class atoms): the window system tells them from
# pointers by that, and WebAssembly would put its data there.
# Bulk memory: memmove and memcpy become the engine's own memory.copy,
# where Emscripten's C library moves four bytes a step (the chart's scroll
# is a memmove of each row's changed pieces, every tick).
add_compile_options(-mbulk-memory)
add_link_options(-mbulk-memory)

function(kelvaro_web_program target)
  target_link_options(${target} PRIVATE
    -sENVIRONMENT=web
    -sGLOBAL_BASE=65536
    # GetMessageA waits for the next input or timer by yielding to the
    # browser, so ui/'s classic message loop runs as it is.
    -sASYNCIFY
    -sMINIFY_HTML=0
    -sSINGLE_FILE=1
    -sALLOW_MEMORY_GROWTH=1)
  set_target_properties(${target} PROPERTIES SUFFIX .html)
endfunction()
