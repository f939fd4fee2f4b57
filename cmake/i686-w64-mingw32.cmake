# 32-bit Windows, which runs on every Windows, 32-bit systems included.
set(triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
