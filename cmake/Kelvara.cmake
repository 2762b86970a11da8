# Helpers shared by every CMakeLists.txt of the tree.

# kv_add_platform_module(<name> SOURCES ... [LIBS ...])
# A platform module is a shared library kv_<name> with the alias kv::<name>. Shared, because the
# state it stands in for is process-wide on Windows (global memory handles, the last error, the
# loaded-module table, the message presenter, cached settings files): a program and the modules
# it loads by file name must all see one copy.
function(kv_add_platform_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(kv_${name} SHARED ${A_SOURCES})
  add_library(kv::${name} ALIAS kv_${name})
  if(A_LIBS)
    target_link_libraries(kv_${name} PUBLIC ${A_LIBS})
  endif()
  # The window-driving helpers of the tests are no part of the suite.
  if(NOT name MATCHES "_testing$")
    kv_suite_component(kv_${name})
  endif()
endfunction()

# kv_suite_component(<target>...): a program, library or plug-in of the suite. It is installed into
# bin/ beside the others, as the build lays them out (the modules find each other in their own
# folder), and the target "suite" builds it: run.sh builds that target alone, so a first start does
# not wait for the tests, their helpers and the fuzz targets.
function(kv_suite_component)
  foreach(t IN LISTS ARGN)
    install(TARGETS ${t} RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
    set_property(GLOBAL APPEND PROPERTY KV_SUITE_TARGETS ${t})
  endforeach()
endfunction()

# kv_suite_data(<target>...): a target that writes share files the programs need (the card
# program's sample cards, the sample documents); built by "suite" too.
function(kv_suite_data)
  set_property(GLOBAL APPEND PROPERTY KV_SUITE_TARGETS ${ARGN})
endfunction()

# The target "suite": every program, library, plug-in and share file, and nothing else. The share
# folder the build writes (build/share/kelvara) is installed whole.
function(kv_finish_suite_target)
  get_property(targets GLOBAL PROPERTY KV_SUITE_TARGETS)
  add_custom_target(suite)
  if(targets)
    add_dependencies(suite ${targets})
  endif()
  install(DIRECTORY ${PROJECT_BINARY_DIR}/share/kelvara DESTINATION share)
endfunction()

# Precompiled headers shared by every test: GoogleTest costs a few seconds per translation unit.
# GoogleMock is left out: no test uses it, and it made the header a quarter larger to load. The
# tests that use Qt Widgets read kv_test_qt_pch instead, this header with a few Qt headers (see
# kv_finish_qt_pch; Qt Widgets' header of everything makes a 300 MB file that costs more to load
# than most files spend parsing the few Qt headers they include).
function(kv_test_pch_target out_var)
  set(pch kv_test_pch)
  if(NOT TARGET ${pch})
    # An executable like the tests. Tests and this host compile with -fPIC: the Qt libraries
    # demand it of their users, and a header made with other code-model flags is not used.
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/${pch}.cpp CONTENT "int main() { return 0; }\n")
    add_executable(${pch} ${PROJECT_BINARY_DIR}/generated/${pch}.cpp)
    set_target_properties(${pch} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${pch} PRIVATE -fPIC ${KV_TEST_OPTIMIZE})
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(${pch} PRIVATE <gtest/gtest.h> <string> <string_view> <vector>
                              <map> <memory> <filesystem> <functional> <fstream> <sstream> <cstring> <cstdint>)
  endif()
  set(${out_var} ${pch} PARENT_SCOPE)
endfunction()

# Test code is compiled without optimisation: a test spends its time in the libraries it tests,
# which keep the build type's optimisation, and a batch of test files takes about a sixth longer to
# compile at -O1 and a third longer at -O2.
set(KV_TEST_OPTIMIZE -O0)

# Precompiled Qt headers for the code that uses Qt Widgets. Parsing QtCore's headers alone costs
# some 3.5 CPU-s per translation unit, and about a hundred and twenty batches of the build include
# QWidget; reading a precompiled header of the few Qt and standard headers nearly all of them
# include costs about 1.5 s. The header holds only those: a bigger one (all of QtWidgets) cost more
# to read than most batches spent parsing what they use. GCC takes a precompiled header only if it
# was made with the same optimisation, code model and Qt defines, so there is one per optimisation
# level (KV_WINDOW_OPTIMIZE's and the build type's) and one for the tests beside GoogleTest's.
option(KV_QT_PCH "Precompile the common Qt headers for the targets that use Qt Widgets (GCC)" ON)
set(KV_QT_PCH_HEADERS <QWidget> <QImage> <QObject> <QString>
  <string> <string_view> <vector> <map> <memory> <optional> <functional> <filesystem>)

# True in out_var if <target> compiles with Qt Widgets' include folders: it links Qt Widgets itself
# or through the usage requirements of what it links (a library linked only for its code, as a
# static library's private dependency, gives no include folders).
function(kv_uses_qt_widgets target out_var)
  set(seen)
  set(queue)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs)
    list(APPEND queue ${libs})
  endif()
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^\\$<" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^Qt6?::Widgets$")
      set(found TRUE)
      break()
    endif()
    if(TARGET ${lib})
      get_target_property(aliased ${lib} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
        continue()
      endif()
      get_target_property(ilibs ${lib} INTERFACE_LINK_LIBRARIES)
      if(ilibs)
        list(APPEND queue ${ilibs})
      endif()
    endif()
  endwhile()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# True in out_var if <file> includes a Qt header, itself or through the tree's headers it includes
# (answers are kept for the whole configure run).
function(kv_file_includes_qt file out_var)
  get_property(known GLOBAL PROPERTY "KV_QT_INCLUDES:${file}" SET)
  if(known)
    get_property(answer GLOBAL PROPERTY "KV_QT_INCLUDES:${file}")
    set(${out_var} ${answer} PARENT_SCOPE)
    return()
  endif()
  # Marked first: a header cycle ends here.
  set_property(GLOBAL PROPERTY "KV_QT_INCLUDES:${file}" FALSE)
  set(answer FALSE)
  if(EXISTS ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(dir ${file} DIRECTORY)
    foreach(line IN LISTS lines)
      if(line MATCHES "<Q[A-Za-z]")
        set(answer TRUE)
        break()
      endif()
      if(line MATCHES "\"([^\"]+)\"")
        set(name ${CMAKE_MATCH_1})
        if(EXISTS ${dir}/${name})
          set(header ${dir}/${name})
        elseif(EXISTS ${PROJECT_SOURCE_DIR}/${name})
          set(header ${PROJECT_SOURCE_DIR}/${name})
        else()
          continue()
        endif()
        get_filename_component(header ${header} ABSOLUTE)
        kv_file_includes_qt(${header} qt)
        if(qt)
          set(answer TRUE)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY "KV_QT_INCLUDES:${file}" ${answer})
  set(${out_var} ${answer} PARENT_SCOPE)
endfunction()

# True in out_var if a source of <target> includes a Qt header (see kv_file_includes_qt).
function(kv_target_includes_qt target out_var)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(answer FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${s})
      set(s ${dir}/${s})
    endif()
    kv_file_includes_qt(${s} qt)
    if(qt)
      set(answer TRUE)
      break()
    endif()
  endforeach()
  set(${out_var} ${answer} PARENT_SCOPE)
endfunction()

# A target that makes a precompiled header of <headers> with the tree's flags, <options> and Qt
# Widgets' defines, as an executable of its own (like kv_test_pch).
function(kv_qt_pch_host name)
  cmake_parse_arguments(A "" "" "OPTIONS;LIBS;HEADERS" ${ARGN})
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/${name}.cpp CONTENT "int main() { return 0; }\n")
  add_executable(${name} ${PROJECT_BINARY_DIR}/generated/${name}.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${A_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Qt6::Widgets)
  target_precompile_headers(${name} PRIVATE ${A_HEADERS})
endfunction()

# Called at the end of the tree, after kv_window_code: gives every target that uses Qt Widgets and
# has no precompiled header of its own the one made with its flags, and the tests among them the
# one with GoogleTest and Qt. A target whose sources include no Qt header keeps its own parse: the
# header would cost it more to read than it saves, and Qt's keyword macros (slots, signals, emit)
# would meet its own names.
function(kv_finish_qt_pch)
  if(NOT KV_QT_PCH OR KV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  find_package(Qt6 QUIET COMPONENTS Core Gui Widgets)
  if(NOT TARGET Qt6::Widgets)
    return()
  endif()
  set(hosts kv_qt_pch kv_qt_pch_window kv_test_qt_pch)
  set(folders ${PROJECT_SOURCE_DIR})
  set(product)
  set(window)
  set(tests)
  while(folders)
    list(POP_FRONT folders dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$"
         OR t IN_LIST hosts OR t STREQUAL "kv_test_pch")
        continue()
      endif()
      get_target_property(own ${t} PRECOMPILE_HEADERS)
      if(own)
        continue()
      endif()
      kv_uses_qt_widgets(${t} qt)
      if(qt)
        kv_target_includes_qt(${t} qt)
      endif()
      if(NOT qt)
        continue()
      endif()
      get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
      get_target_property(opts ${t} COMPILE_OPTIONS)
      if(reuse STREQUAL "kv_test_pch")
        list(APPEND tests ${t})
      elseif(reuse)
        continue()
      else()
        set(in_window FALSE)
        if(KV_WINDOW_OPTIMIZE AND opts)
          set(in_window TRUE)
          foreach(o IN LISTS KV_WINDOW_OPTIMIZE)
            if(NOT o IN_LIST opts)
              set(in_window FALSE)
            endif()
          endforeach()
        endif()
        if(in_window)
          list(APPEND window ${t})
        else()
          list(APPEND product ${t})
        endif()
      endif()
    endforeach()
  endwhile()
  if(product)
    kv_qt_pch_host(kv_qt_pch HEADERS ${KV_QT_PCH_HEADERS})
    foreach(t IN LISTS product)
      target_precompile_headers(${t} REUSE_FROM kv_qt_pch)
    endforeach()
  endif()
  if(window)
    kv_qt_pch_host(kv_qt_pch_window OPTIONS ${KV_WINDOW_OPTIMIZE} HEADERS ${KV_QT_PCH_HEADERS})
    foreach(t IN LISTS window)
      target_precompile_headers(${t} REUSE_FROM kv_qt_pch_window)
    endforeach()
  endif()
  if(tests)
    # As kv_test_pch: the tests' flags, GoogleTest, and the window-making test programs' QApplication.
    get_target_property(test_headers kv_test_pch PRECOMPILE_HEADERS)
    set(test_headers ${test_headers} ${KV_QT_PCH_HEADERS} <QApplication>)
    list(REMOVE_DUPLICATES test_headers)
    kv_qt_pch_host(kv_test_qt_pch OPTIONS -fPIC ${KV_TEST_OPTIMIZE} LIBS GTest::gtest GTest::gmock
      HEADERS ${test_headers})
    foreach(t IN LISTS tests)
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM kv_test_qt_pch)
      add_dependencies(${t} kv_test_qt_pch)
    endforeach()
  endif()
endfunction()

# kv_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [SANITIZE] [ENV ...] [TIMEOUT s])
# One GoogleTest executable registered as one CTest test. LABELS name the subsystem or module.
# SANITIZE marks tests of parsers, codecs and data safety that the ASan+UBSan build runs;
# in that build every other test is left out entirely.
#
# GROUP <program> puts the cases into one test program shared by several small modules (made at the
# end of the tree by kv_finish_test_groups): each program costs a parse of the GoogleTest, Qt and
# standard headers and a link, more than most small modules' cases cost to compile. DEPENDS and
# DEFINES take what a module would otherwise add to its own test target afterwards. The SANITIZE
# tests are grouped too (all members of a group alike). With KV_SKIP_SANITIZE_TESTS the plain build
# leaves them out: test.sh sets it when the sanitizer build, which runs them, follows, so they are
# not compiled and run twice.
function(kv_add_test name)
  cmake_parse_arguments(A "SANITIZE" "TIMEOUT;GROUP" "SOURCES;LIBS;LABELS;ENV;DEPENDS;DEFINES" ${ARGN})
  if(KV_SANITIZE AND NOT A_SANITIZE)
    return()
  endif()
  if(KV_SKIP_SANITIZE_TESTS AND NOT KV_SANITIZE AND A_SANITIZE)
    return()
  endif()
  if(A_GROUP)
    set(sources)
    foreach(s IN LISTS A_SOURCES)
      if(NOT s MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${s}")
        set(s ${CMAKE_CURRENT_SOURCE_DIR}/${s})
      endif()
      list(APPEND sources ${s})
    endforeach()
    # The program is made at the top of the tree: libraries imported in this folder must be seen there.
    foreach(lib IN LISTS A_LIBS)
      if(TARGET ${lib})
        get_target_property(imported ${lib} IMPORTED)
        get_target_property(global ${lib} IMPORTED_GLOBAL)
        if(imported AND NOT global)
          set_target_properties(${lib} PROPERTIES IMPORTED_GLOBAL TRUE)
        endif()
      endif()
    endforeach()
    set(g KV_TEST_GROUP_${A_GROUP})
    set_property(GLOBAL APPEND PROPERTY KV_TEST_GROUPS ${A_GROUP})
    set_property(GLOBAL APPEND PROPERTY ${g}_SOURCES ${sources})
    set_property(GLOBAL APPEND PROPERTY ${g}_LIBS ${A_LIBS})
    set_property(GLOBAL APPEND PROPERTY ${g}_LABELS ${A_LABELS})
    set_property(GLOBAL APPEND PROPERTY ${g}_ENV ${A_ENV})
    set_property(GLOBAL APPEND PROPERTY ${g}_DEPENDS ${A_DEPENDS})
    set_property(GLOBAL APPEND PROPERTY ${g}_DEFINES ${A_DEFINES})
    # A group runs in both builds or only in the first: its members must agree.
    if(A_SANITIZE)
      set_property(GLOBAL APPEND PROPERTY ${g}_KIND sanitize)
    else()
      set_property(GLOBAL APPEND PROPERTY ${g}_KIND plain)
    endif()
    if(NOT A_TIMEOUT)
      set(A_TIMEOUT 60)
    endif()
    set_property(GLOBAL APPEND PROPERTY ${g}_TIMEOUT ${A_TIMEOUT})
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} kv::testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  kv_test_pch_target(pch)
  target_compile_options(${name} PRIVATE -fPIC ${KV_TEST_OPTIMIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 misreports bounds and overlap in inlined std::string code of test bodies once the
    # precompiled header has been read (com_test's "CLSID\\" + text): not faults of the tests.
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  target_precompile_headers(${name} REUSE_FROM ${pch})
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  # OMP_THREAD_LIMIT: the character reader (in the card engine and as the tests' oracle) and
  # ImageMagick run one thread each. The reader asks for its thread count itself, past
  # OMP_NUM_THREADS; with tests running side by side its threads waited for each other spinning,
  # a reading of one screen cost up to half a CPU-minute instead of one second.
  # Each program gets a settings home of its own under the run's KELVARA_HOME: programs run side by
  # side, and one program's settings (a printer's output file, a folder) must not reach another's.
  add_test(NAME ${name}
    COMMAND sh -c "if [ -n \"\$KELVARA_HOME\" ]; then KELVARA_HOME=\"\$KELVARA_HOME/${name}\"; mkdir -p \"\$KELVARA_HOME\"; fi; exec \"\$0\" \"\$@\""
            $<TARGET_FILE:${name}>
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set(labels ${A_LABELS})
  if(A_SANITIZE)
    list(APPEND labels sanitize)
    set_property(GLOBAL APPEND PROPERTY KV_SANITIZE_TESTS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR};OMP_THREAD_LIMIT=1;${A_ENV}")
endfunction()

# kv_not_sanitized(<target>...): in the sanitizer build, compiles these targets without the
# sanitizers' instrumentation. For the window layers that the tests of parsers, codecs and data safety
# only link: instrumented, their Qt-heavy code took twice as long to compile and is not what those
# tests check. (Uninstrumented code mixes freely with instrumented code in one process.)
function(kv_not_sanitized)
  if(NOT KV_SANITIZE)
    return()
  endif()
  foreach(t IN LISTS ARGN)
    get_target_property(opts ${t} COMPILE_OPTIONS)
    if(opts)
      list(REMOVE_ITEM opts ${KV_SANITIZE_COMPILE_OPTIONS})
      set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "${opts}")
    endif()
  endforeach()
endfunction()

# kv_add_benchmark(<name> SOURCES ... [LIBS ...])
function(kv_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY KV_BENCHMARKS ${name})
endfunction()

# The shared test programs of kv_add_test's GROUP, made once every module has added its cases. An
# environment variable two modules set differently is an error: one process sees one value.
function(kv_finish_test_groups)
  get_property(groups GLOBAL PROPERTY KV_TEST_GROUPS)
  list(REMOVE_DUPLICATES groups)
  foreach(group IN LISTS groups)
    set(g KV_TEST_GROUP_${group})
    foreach(what SOURCES LIBS LABELS ENV DEPENDS DEFINES TIMEOUT KIND)
      get_property(${what} GLOBAL PROPERTY ${g}_${what})
    endforeach()
    foreach(what SOURCES LIBS LABELS ENV DEPENDS DEFINES KIND)
      list(REMOVE_DUPLICATES ${what})
    endforeach()
    set(keys)
    foreach(e IN LISTS ENV)
      string(REGEX REPLACE "=.*" "" key "${e}")
      if(key IN_LIST keys)
        message(FATAL_ERROR "test group ${group}: ${key} is set twice with different values")
      endif()
      list(APPEND keys ${key})
    endforeach()
    set(timeout 0)
    foreach(t IN LISTS TIMEOUT)
      math(EXPR timeout "${timeout} + ${t}")
    endforeach()
    set(sanitize)
    if(KIND STREQUAL "sanitize")
      set(sanitize SANITIZE)
    elseif(NOT KIND STREQUAL "plain")
      message(FATAL_ERROR "test group ${group}: tests marked SANITIZE and tests not marked are mixed")
    endif()
    kv_add_test(${group} SOURCES ${SOURCES} LIBS ${LIBS} LABELS ${LABELS} ENV ${ENV} DEPENDS ${DEPENDS}
      DEFINES ${DEFINES} TIMEOUT ${timeout} ${sanitize})
  endforeach()
endfunction()

# The target "sanitize_tests" builds exactly the tests marked SANITIZE.
function(kv_finish_sanitize_target)
  get_property(tests GLOBAL PROPERTY KV_SANITIZE_TESTS)
  add_custom_target(sanitize_tests)
  if(tests)
    add_dependencies(sanitize_tests ${tests})
  endif()
endfunction()

# Deliverables (overview: one target per deliverable, named exactly as the deliverable).
# Every deliverable carries the suite's module version text ("5, 5, 34, 1"), which callers read
# back from the file (platform/com/version.h).
set(KV_VERSION_TEXT "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, ${PROJECT_VERSION_TWEAK}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/kv_module_version.cpp CONTENT
  "#include \"platform/com/version.h\"\nKV_MODULE_VERSION(\"${KV_VERSION_TEXT}\");\n")
# The record is compiled once and its object linked into every deliverable (compiled into each,
# it cost a parse of the standard headers per deliverable, a few CPU-minutes in all).
add_library(kv_module_version OBJECT ${PROJECT_BINARY_DIR}/generated/kv_module_version.cpp)
set_target_properties(kv_module_version PROPERTIES POSITION_INDEPENDENT_CODE ON)
set(KV_VERSION_OBJECT $<TARGET_OBJECTS:kv_module_version>)

# kv_add_shared_library(<name> ...) -> lib<name>.so
# kv_add_plugin(<name> ...)         -> <name>.so, for modules loaded by file name and COM servers
# kv_add_program(<name> ...)        -> bin/<name>
function(kv_add_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES} ${KV_VERSION_OBJECT})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  kv_suite_component(${name})
endfunction()

function(kv_add_plugin name)
  cmake_parse_arguments(A "OWN_VERSION" "" "SOURCES;LIBS" ${ARGN})
  # OWN_VERSION: the plug-in declares its version in its own sources; the common record would
  # stand beside it in the section, and a reader takes the first it finds.
  if(A_OWN_VERSION)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} SHARED ${A_SOURCES} ${KV_VERSION_OBJECT})
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  kv_suite_component(${name})
endfunction()

function(kv_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${KV_VERSION_OBJECT})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  kv_suite_component(${name})
endfunction()

# KV_WINDOW_OPTIMIZE: the optimisation of the window code (dialogs, forms, main windows, the
# programs' menus) and of the fuzz targets, after the build type's own level. test.sh sets -O0: the
# tests drive that code through a handful of windows and spend their time in the codecs, the card
# engine, the containers and the database, which keep the build type's level; the window code is
# most of the product's source and compiled a third faster unoptimised. (The fuzz targets are only
# compiled in a plain build: they run in a fuzzing build.) Release builds leave it empty.
set(KV_WINDOW_OPTIMIZE "" CACHE STRING "Optimisation flags for the window code and fuzz targets (empty: the build type's)")

# kv_window_code(<folder>...): the targets made in these folders of the tree and below them are
# window code for KV_WINDOW_OPTIMIZE. Called at the end of the tree, once every target exists. The
# tests (which share a precompiled header and its flags) keep their own level.
function(kv_window_code)
  if(NOT KV_WINDOW_OPTIMIZE)
    return()
  endif()
  set(folders)
  foreach(f IN LISTS ARGN)
    list(APPEND folders ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  while(folders)
    list(POP_FRONT folders dir)
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(pch ${t} PRECOMPILE_HEADERS_REUSE_FROM)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$" AND NOT pch)
        target_compile_options(${t} PRIVATE ${KV_WINDOW_OPTIMIZE})
      endif()
    endforeach()
  endwhile()
endfunction()

# kv_add_crawl_test(<program>): the program as a new user meets it on a virtual display, every
# menu opened and every command tried by the window crawl of platform/ui (scripts/ui_crawl_test.py);
# labelled with the program's name. Its pictures stay in <build>/ui-crawl/<program>.
function(kv_add_crawl_test name)
  if(KV_SANITIZE)
    return()
  endif()
  add_test(NAME ${name}_crawl_process_test
    COMMAND ${KV_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/ui_crawl_test.py ${PROJECT_BINARY_DIR}/bin ${name})
  set_tests_properties(${name}_crawl_process_test PROPERTIES LABELS ${name} TIMEOUT 400)
endfunction()
