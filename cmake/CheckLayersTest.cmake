# Test of the layering check itself, run as a CTest test:
#   cmake -DVX_SOURCE=<source tree> -DVX_WORK=<scratch folder> -P cmake/CheckLayersTest.cmake
#
# Builds small trees in the scratch folder and runs CheckLayers.cmake on
# them: a tree that keeps the order must pass, and each planted violation
# must fail with its file named in the output.

cmake_minimum_required(VERSION 3.25)

set(checker "${VX_SOURCE}/cmake/CheckLayers.cmake")
file(REMOVE_RECURSE "${VX_WORK}")

# A tree that follows every rule, including the allowed special cases.
function(vx_plant_clean root)
  file(WRITE "${root}/platform/Spawn.h" "#pragma once\n#include <spawn.h>\n")
  file(WRITE "${root}/platform/qt/Tray.h" "#include <QObject>\n#include \"platform/Spawn.h\"\n")
  file(WRITE "${root}/foundation/dispatch/Q.h" "#include \"platform/Spawn.h\"\n#include <queue>\n")
  file(WRITE "${root}/foundation/base/B.h" "#include \"foundation/dispatch/Q.h\"\n#include \"Local.h\"\n")
  file(WRITE "${root}/foundation/base/Local.h" "#include <nlohmann/json.hpp>\n")
  file(WRITE "${root}/foundation/store/S.cpp" "#include \"foundation/base/B.h\"\n#include <sqlite3.h>\n")
  file(WRITE "${root}/foundation/gui/G.cpp" "#include <QImage>\n#include \"foundation/base/B.h\"\n")
  file(WRITE "${root}/sdk/C.cpp" "#include \"foundation/store/S.h\"\n#include <curl/curl.h>\n")
  file(WRITE "${root}/sdk/tests/CTest.cpp" "#include \"localservice/L.h\"\n#include \"sdk/C.h\"\n")
  file(WRITE "${root}/sync/engine/E.cpp" "#include \"sync/tasks/T.h\"\n#include \"sdk/C.h\"\n")
  file(WRITE "${root}/app/A.cpp" "#include <QApplication>\n#include \"sync/engine/E.h\"\n")
  file(WRITE "${root}/mailplugin/M.cpp" "#include \"sdk/C.h\"\n#include <QWidget>\n")
  file(WRITE "${root}/localservice/L.cpp" "#include \"localservice/L.h\"\n#include <httplib.h>\n")
  file(WRITE "${root}/localservice/tests/LT.cpp" "#include \"Helper.h\"\n#include \"localservice/L.h\"\n")
  file(WRITE "${root}/localservice/tests/Helper.h" "#pragma once\n")
  file(WRITE "${root}/tools/H.cpp" "#include \"sync/engine/E.h\"\n#include \"localservice/L.h\"\n")
  file(WRITE "${root}/bench/B.cpp" "#include \"sdk/C.h\"\n#include \"localservice/L.h\"\n")
endfunction()

function(vx_run_check root out_rc out_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DVX_ROOT=${root} -P "${checker}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

set(failures 0)

set(clean "${VX_WORK}/clean")
vx_plant_clean("${clean}")
vx_run_check("${clean}" rc text)
if(NOT rc EQUAL 0)
  message(NOTICE "clean tree refused:\n${text}")
  math(EXPR failures "${failures} + 1")
endif()

# Each case: name, file to add to a clean tree, its content.
set(cases
    "lower layer reaching up|foundation/base/Up.h|#include \"sdk/MovariAPIClient.h\""
    "store reaching the engine|foundation/store/Up.cpp|#include \"sync/engine/SyncManager.h\""
    "sdk reaching sync|sdk/Up.cpp|  #  include \"sync/tasks/BaseTask.h\""
    "platform reaching foundation|platform/Up.cpp|#include <foundation/base/B.h>"
    "platform reaching its Qt part|platform/Up.cpp|#include \"platform/qt/Tray.h\""
    "relative path up a layer|foundation/records/Up.cpp|#include \"../../sdk/C.h\""
    "Qt in the sdk|sdk/Qt.cpp|#include <QString>"
    "Qt in the sync layer|sync/tasks/Qt.h|#include <QtCore/QObject>"
    "Qt in foundation outside gui|foundation/base/Qt.cpp|#include <qtconcurrentrun.h>"
    "sdk reaching the Qt foundation target|sdk/Gui.cpp|#include \"foundation/gui/G.h\""
    "local service reaching the client|localservice/Up.cpp|#include \"foundation/base/B.h\""
    "local service test reaching the client|localservice/tests/Up.cpp|#include \"sdk/C.h\""
    "client code using the local service|sdk/Up.cpp|#include \"localservice/L.h\""
    "mail plug-in reaching sync|mailplugin/Up.cpp|#include \"sync/tasks/T.h\""
    "casting reaching the application|casting/Up.cpp|#include \"app/A.h\""
    "folder without a layer|newfolder/X.cpp|#include <vector>")

set(index 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  list(GET parts 2 content)
  math(EXPR index "${index} + 1")
  set(root "${VX_WORK}/case${index}")
  vx_plant_clean("${root}")
  file(WRITE "${root}/${path}" "// planted\n${content}\n")
  vx_run_check("${root}" rc text)
  string(FIND "${text}" "${path}:" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(NOTICE "not caught: ${name} (${path}), exit ${rc}:\n${text}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

file(REMOVE_RECURSE "${VX_WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "CheckLayersTest: ${failures} case(s) failed")
endif()
message(STATUS "CheckLayersTest: clean tree passes, ${index} planted violations caught")
