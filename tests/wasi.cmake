# A module cannot start a program, nor catch its own output below stdio,
# which needs dup: as WebAssembly the unit tests run but for that one.  The
# end-to-end tests are built for this machine instead, and start the module
# through the npm package's launcher under Node.js, as its users do.  Node
# keeps an address-space limit to itself, and the launcher gives the module
# no environment, so the memory limit and the fault sweeps are left out.
add_executable(matice_test matice_test.cpp nacti_test.cpp)
target_link_libraries(matice_test PRIVATE matice_lib GTest::gtest_main)
target_compile_definitions(matice_test PRIVATE MATICE_BEZ_DUP)
gtest_discover_tests(matice_test DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 120)

include(ExternalProject)
ExternalProject_Add(node_test
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/node
  BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/node
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
    -DLAUNCHER=${PROJECT_BINARY_DIR}/matice.js
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
add_dependencies(node_test matice)
add_test(NAME node COMMAND ${CMAKE_CURRENT_BINARY_DIR}/node/matice_node_test)
set_tests_properties(node PROPERTIES TIMEOUT 600)

add_test(NAME install
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
    -DKIND=npm -DPROGRAM=matice.js -DEMULATOR=node
    -DDESTDIR=${CMAKE_CURRENT_BINARY_DIR}/install-root
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install.cmake)

# The launcher where it cannot run: a Node too old or without WASI, and no
# module beside it.
add_test(NAME launcher COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/launcher_test.js
  ${PROJECT_SOURCE_DIR}/npm/matice.js $<TARGET_FILE:matice>)
