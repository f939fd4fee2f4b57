# Big-endian 64-bit IBM Z Linux, whose programs run under qemu-user.
set(triplet s390x-linux-gnu)
set(qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
