# Big-endian 32-bit POWER (PowerPC) Linux, whose programs run under
# qemu-user.
set(triplet powerpc-linux-gnu)
set(qemu qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
