# The viewer: its library, the veltrana program, and the files it reads
# beside itself.
set(VELTRANA_PAGE_FILES
    ${PROJECT_SOURCE_DIR}/assets/pages/MainPage.bmp
    ${PROJECT_SOURCE_DIR}/assets/pages/Details.bmp
    ${PROJECT_SOURCE_DIR}/assets/pages/Info.bmp
    ${PROJECT_SOURCE_DIR}/assets/pages/Icon32.bmp
    ${PROJECT_SOURCE_DIR}/assets/pages/Icon16.bmp)

file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM app_sources ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
add_library(veltrana_app STATIC ${app_sources})
target_include_directories(veltrana_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(veltrana_app PUBLIC veltrana_ports veltrana_receiver veltrana_platform)

add_executable(veltrana ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(veltrana PRIVATE veltrana_app veltrana_front)
target_compile_definitions(veltrana PRIVATE VELTRANA_VERSION="${PROJECT_VERSION}")

# The pictures sit beside the built program as they do beside the installed one.
foreach(page ${VELTRANA_PAGE_FILES})
  get_filename_component(page_name ${page} NAME)
  add_custom_command(TARGET veltrana POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${page} $<TARGET_FILE_DIR:veltrana>/${page_name})
endforeach()

install(TARGETS veltrana RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# An installed copy finds them in ../share/veltrana beside its bin folder; a
# Windows copy beside the program.
if(WIN32)
  install(FILES ${VELTRANA_PAGE_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(FILES ${VELTRANA_PAGE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/veltrana)
endif()
# nmea-sim and its track, which --demo runs, are installed with the simulator.
