# CTest script: installs the bundle archive into a fresh bundle folder with
# the settings switched on, and runs `vx-mail-host --check`, which must load
# it. Then with the settings switched off, which must load nothing.
#   cmake -DHOST=<vx-mail-host> -DARCHIVE=<zip> -DWORK=<scratch dir> -P HostCheck.cmake
file(REMOVE_RECURSE "${WORK}")
set(data "${WORK}/data")
set(config "${WORK}/config")
file(MAKE_DIRECTORY "${data}/VexaMail/Bundles" "${config}/VexaMail")
file(ARCHIVE_EXTRACT INPUT "${ARCHIVE}" DESTINATION "${data}/VexaMail/Bundles")
file(WRITE "${config}/VexaMail/settings.json"
     "{\"EnableBundles\": \"1\", \"BundleCompatibilityVersion\": \"3\"}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${data} XDG_CONFIG_HOME=${config}
                        QT_QPA_PLATFORM=offscreen "${HOST}" --check
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "loaded .*/VXMailPlugin.mailbundle")
  message(FATAL_ERROR "the host did not load the bundle (rc ${rc}):\n${out}\n${err}")
endif()
file(WRITE "${config}/VexaMail/settings.json" "{\"EnableBundles\": \"0\"}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${data} XDG_CONFIG_HOME=${config}
                        QT_QPA_PLATFORM=offscreen "${HOST}" --check
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR out MATCHES "loaded")
  message(FATAL_ERROR "the host loaded a bundle with bundles switched off:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
