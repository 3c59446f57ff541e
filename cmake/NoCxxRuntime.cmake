# roz_without_cxx_runtime(target): builds a C++ shared library that needs no
# C++ runtime at run time (only libc, GLib and its own siblings): no
# exceptions, no RTTI, std::string's members instantiated in the library
# itself (libstdc++ keeps them in libstdc++.so otherwise; _GLIBCXX_ASSERTIONS
# turns those declarations off, and adds its bounds checks), the rest of the
# runtime that the code uses from src/runtime/cxx_runtime.cc, kept local to
# the library, and a C link with --as-needed, so that libstdc++ (which CMake
# still puts on the line for the C++ sources) is not recorded; --no-undefined
# names any runtime piece that the code starts to use.
add_library(roz_cxx_runtime STATIC ${PROJECT_SOURCE_DIR}/src/runtime/cxx_runtime.cc)
set_target_properties(roz_cxx_runtime PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(roz_cxx_runtime PRIVATE PkgConfig::GLIB)

# clang's -fsanitize=function (part of undefined) checks calls against the
# function's type_info, which is RTTI again and lives in the C++ runtime.
set(ROZ_NO_CXX_RUNTIME_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:-fno-sanitize=function>)
target_compile_options(roz_cxx_runtime PRIVATE ${ROZ_NO_CXX_RUNTIME_OPTIONS})

function(roz_without_cxx_runtime target)
  target_compile_options(${target} PRIVATE ${ROZ_NO_CXX_RUNTIME_OPTIONS})
  target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:roz_cxx_runtime>)
  target_link_options(${target} PRIVATE
    -Wl,--exclude-libs,libroz_cxx_runtime.a -Wl,--no-undefined -Wl,--as-needed)
endfunction()
