# The lifecycle tests run a stand-in server program: the framework's own
# `main` (sandhaven_core_main) with a PluginServerMain of the test's making.
add_executable(core_LifecycleTestServer ${CMAKE_CURRENT_LIST_DIR}/LifecycleTestServer.cpp)
target_link_libraries(core_LifecycleTestServer PRIVATE sandhaven_core_main)
target_compile_definitions(core_LifecycleTest PRIVATE
  SANDHAVEN_LIFECYCLE_SERVER="$<TARGET_FILE:core_LifecycleTestServer>")
add_dependencies(core_LifecycleTest core_LifecycleTestServer)
