# Big-endian 32-bit MIPS Linux, as on most routers, whose programs run
# under qemu-user.
set(triplet mips-linux-gnu)
set(qemu qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
