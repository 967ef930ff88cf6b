# g++ 12 for mingw defines type_info::operator== inline in C++23 (a COMDAT copy in our
# objects) while the static libstdc++ also has a plain definition of it (tinfo.o), so every
# static link that pulls tinfo.o fails with a multiple definition (GCC bug 110572). Both
# compare the type names. The build tree links a copy of libstdc++.a whose definition is
# weak, so the inline copy and the library's coexist.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
  OUTPUT_VARIABLE tw_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${tw_libstdcxx}" OR NOT EXISTS "${tw_libstdcxx}")
  message(FATAL_ERROR "the mingw compiler has no static libstdc++ (${tw_libstdcxx})")
endif()
find_program(TW_MINGW_OBJCOPY ${TW_MINGW_TRIPLE}-objcopy REQUIRED)
set(tw_runtime_dir ${CMAKE_BINARY_DIR}/mingw-runtime)
if(NOT EXISTS ${tw_runtime_dir}/libstdc++.a OR ${tw_libstdcxx} IS_NEWER_THAN ${tw_runtime_dir}/libstdc++.a)
  file(MAKE_DIRECTORY ${tw_runtime_dir})
  execute_process(
    COMMAND ${TW_MINGW_OBJCOPY} --weaken-symbol=_ZNKSt9type_infoeqERKS_ ${tw_libstdcxx} ${tw_runtime_dir}/libstdc++.a
    RESULT_VARIABLE tw_objcopy_result)
  if(NOT tw_objcopy_result EQUAL 0)
    message(FATAL_ERROR "copy ${tw_libstdcxx} with a weak type_info::operator==: failed")
  endif()
endif()
add_link_options(-L${tw_runtime_dir})
