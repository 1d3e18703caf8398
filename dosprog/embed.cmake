# Writes the bytes of IN as a C++ array NAME into the header OUT: a DOS program of ours that
# dosrun lays on its private drive for DOSBox, assembled at build time.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN} at build time.\n#pragma once\n"
  "inline constexpr unsigned char ${NAME}[] = {${bytes}};\n")
