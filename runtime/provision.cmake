# Work-folder provisioning and the developer pack command. Built with the engine side because it
# uses the engine's folders (engine/folders.h); included from engine/CMakeLists.txt.
add_library(norvale_provision STATIC ${CMAKE_CURRENT_LIST_DIR}/provision.cpp)
target_include_directories(norvale_provision PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(norvale_provision PUBLIC norvale_engine norvale_packer Qt6::Core)
