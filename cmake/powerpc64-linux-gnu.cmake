# Big-endian 64-bit POWER Linux, whose programs run under qemu-user.
set(triplet powerpc64-linux-gnu)
set(qemu qemu-ppc64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
