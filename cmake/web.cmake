# The browser build's link settings, for every program linked for the web.
#
# Debian's Emscripten 3.1.6 is used as it comes: none of its ports (its own
# SDL, FreeType, zlib...), which download their sources while building;
# its loader, built for node, fails under node 20, so programs are built
# for the web only; and its html minifier fails on -O2 output unless told
# not to minify. Its tools find Debian's node-acorn through NODE_PATH, which
# the web preset sets.
function(kelvaro_web_program target)
  target_link_options(${target} PRIVATE
    -sENVIRONMENT=web
    # GetMessageA waits for the next input or timer by yielding to the
    # browser, so ui/'s classic message loop runs as it is.
    -sASYNCIFY
    -sMINIFY_HTML=0)
endfunction()
