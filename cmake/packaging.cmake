# Installing and packaging. On Windows a zip with kelvaro.exe,
# kelvaro-exercise.exe and kelvaro-sim.exe, which need no installer and no
# DLL beside them, a README, the licence and the example exercises, all
# texts with Windows line ends; elsewhere a Debian package with the three
# programs, their manual pages, the desktop entry, its AppStream metadata,
# the icon in the hicolor sizes, the instructor's documents with the example
# exercises, and the copyright file and changelog that Debian asks of a
# package. Included at the end of the top-level list, once every target
# exists.

set(CPACK_PACKAGE_NAME kelvaro)
set(CPACK_PACKAGE_VENDOR "Kelvaro")
set(CPACK_PACKAGE_CONTACT "Kelvaro maintainers <maintainers@users.noreply.c-seed-4ba2b2d5.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator-training simulator of a tank under flow and level control")
# Lines of at most 80 characters, as a package's description has them.
set(CPACK_PACKAGE_DESCRIPTION
  "Kelvaro trains process operators on a simulated tank, filled through an
inflow valve under a PI flow loop and emptied through an outflow valve under
a PI level loop. The trainee watches a plant picture with a live level bar,
edits twenty tags in entry fields, switches each loop between automatic and
manual, picks one of seven trend groups for a scrolling three-pen chart and
sets the step rate.

kelvaro-sim runs the same window without a display, driven by a script.
kelvaro-exercise runs a training exercise on the window in real time, with
the instructor's events at their times, and writes a debrief of the run:
each objective met or not with its figures, a timeline and a trend.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The reverse-DNS name of the program in the desktop's catalogues, from the
# project's address domain, c-seed-4ba2b2d5.example, with the hyphens that
# such names must not hold made underscores. The desktop entry and the
# AppStream metadata are named by it.
set(KELVARO_APP_ID example.c_seed_4ba2b2d5.kelvaro)
set(packaged ${PROJECT_BINARY_DIR}/packaged)

# The example exercises, each with its model and poor answer, and the two
# documents for the instructor: what both packages carry of docs/exercises.
set(exerciseSources ${PROJECT_SOURCE_DIR}/docs/exercises)
set(exerciseDocuments format.md examples.md)
set(exerciseExamples "")
foreach(example level-set-point outflow-disturbance flow-loop-failure slow-leak locked-controller stuck-outflow-valve)
  list(APPEND exerciseExamples ${example}.txt ${example}-model.sim ${example}-poor.sim)
endforeach()

if(WIN32)
  install(TARGETS kelvaro kelvaro-exercise kelvaro-sim RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/res/README-windows.txt.in ${packaged}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${packaged}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${packaged}/README.txt ${packaged}/LICENSE.txt DESTINATION .)
  # The exercises as they are, but for their line ends: no @ in them is
  # taken for a variable.
  foreach(file IN LISTS exerciseDocuments exerciseExamples)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exerciseSources}/${file})
    file(READ ${exerciseSources}/${file} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${packaged}/exercises/${file} "${text}")
    install(FILES ${packaged}/exercises/${file} DESTINATION exercises)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
else()
  include(GNUInstallDirs)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${KELVARO_PACKAGE_PREFIX})
  set(programs kelvaro kelvaro-sim kelvaro-exercise)
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped program keeps the compiler's version notes unless told
  # otherwise; Debian's own packages leave them out.
  foreach(program IN LISTS programs)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/res/${KELVARO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${PROJECT_SOURCE_DIR}/res/${KELVARO_APP_ID}.metainfo.xml.in
                 ${packaged}/${KELVARO_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${packaged}/${KELVARO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 256)
    install(FILES ${PROJECT_BINARY_DIR}/res/kelvaro-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kelvaro.png)
  endforeach()

  # The copyright file in Debian's machine-readable form, from LICENSE: its
  # copyright line and its permission text.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
  endif()
  set(KELVARO_COPYRIGHT "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n+$" "" KELVARO_LICENSE_TEXT "${CMAKE_MATCH_2}")
  string(REPLACE "\n\n" "\n.\n" KELVARO_LICENSE_TEXT "${KELVARO_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " KELVARO_LICENSE_TEXT " ${KELVARO_LICENSE_TEXT}")
  file(CONFIGURE OUTPUT ${packaged}/copyright
       CONTENT "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Kelvaro
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${KELVARO_COPYRIGHT}
License: MIT

License: MIT
${KELVARO_LICENSE_TEXT}
")
  set(docs ${KELVARO_DOC_DIR})
  install(FILES ${packaged}/copyright DESTINATION ${docs})
  # The exercises and their answers stay plain, to be run from there.
  list(TRANSFORM exerciseExamples PREPEND ${exerciseSources}/ OUTPUT_VARIABLE examples)
  install(FILES ${examples} DESTINATION ${docs}/exercises)

  # The changelog, the manual pages and the instructor's two documents,
  # which are over the 4 kB from which Debian wants a document compressed,
  # go in compressed: at gzip's best, with no name or time inside, so that
  # the same sources always give the same package.
  find_program(GZIP gzip REQUIRED)
  configure_file(${PROJECT_SOURCE_DIR}/res/changelog ${packaged}/changelog COPYONLY)
  configure_file(${PROJECT_SOURCE_DIR}/res/kelvaro.1.in ${packaged}/kelvaro.1 @ONLY)
  set(pages ${packaged}/kelvaro.1)
  if(TARGET kelvaro-sim)
    configure_file(${PROJECT_BINARY_DIR}/tools/kelvaro-sim.1 ${packaged}/kelvaro-sim.1 COPYONLY)
    list(APPEND pages ${packaged}/kelvaro-sim.1)
  endif()
  configure_file(${PROJECT_BINARY_DIR}/instructor/kelvaro-exercise.1 ${packaged}/kelvaro-exercise.1 COPYONLY)
  list(APPEND pages ${packaged}/kelvaro-exercise.1)
  set(documents "")
  foreach(document IN LISTS exerciseDocuments)
    configure_file(${exerciseSources}/${document} ${packaged}/exercises/${document} COPYONLY)
    list(APPEND documents ${packaged}/exercises/${document})
  endforeach()
  set(compressed "")
  foreach(doc IN LISTS pages documents ITEMS ${packaged}/changelog)
    add_custom_command(OUTPUT ${doc}.gz
                       COMMAND ${GZIP} -9 --no-name --keep --force ${doc}
                       DEPENDS ${doc}
                       VERBATIM)
    list(APPEND compressed ${doc}.gz)
  endforeach()
  add_custom_target(kelvaro_compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${packaged}/changelog.gz DESTINATION ${docs})
  list(TRANSFORM documents APPEND .gz)
  install(FILES ${documents} DESTINATION ${docs}/exercises)
  list(TRANSFORM pages APPEND .gz)
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The window system looks its faces up through fontconfig; these metric
  # copies of Arial are the ones it is drawn and tested with.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
endif()

include(CPack)
