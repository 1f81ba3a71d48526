# Helpers shared by the module CMakeLists files.

# murnavel_sources(a.cpp b.cpp ...): adds sources of the current folder to murnavel_core.
function(murnavel_sources)
    foreach(src IN LISTS ARGN)
        target_sources(murnavel_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endforeach()
endfunction()

# Debian's Python, which carries python3-onnx and python3-numpy: tests build small models with it.
find_program(MURNAVEL_TEST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)

# murnavel_test(NAME name SOURCES ... [LABELS ...] [TIMEOUT s]): a GoogleTest binary linked
# with murnavel_core, registered with CTest as one test.
function(murnavel_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE murnavel_core GTest::gmock GTest::gtest_main)
    target_compile_options(${T_NAME} PRIVATE ${MURNAVEL_TEST_WARNINGS})
    target_compile_definitions(${T_NAME} PRIVATE
        MURNAVEL_TEST_PYTHON="${MURNAVEL_TEST_PYTHON}" MURNAVEL_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "MURNAVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};MURNAVEL_BINARY_DIR=${CMAKE_BINARY_DIR}")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# murnavel_benchmark(NAME name SOURCES ...): a Google Benchmark binary; not a CTest test.
function(murnavel_benchmark)
    cmake_parse_arguments(B "" "NAME" "SOURCES" ${ARGN})
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE murnavel_core benchmark::benchmark benchmark::benchmark_main)
    target_compile_options(${B_NAME} PRIVATE ${MURNAVEL_TEST_WARNINGS})
    target_compile_definitions(${B_NAME} PRIVATE
        MURNAVEL_TEST_PYTHON="${MURNAVEL_TEST_PYTHON}" MURNAVEL_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set_target_properties(${B_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    if(NOT TARGET benchmarks)
        add_custom_target(benchmarks)
    endif()
    add_dependencies(benchmarks ${B_NAME})
endfunction()

# murnavel_embed(SYMBOL name FILE path [DEPENDS target]): links the bytes of `path` into
# murnavel_core. C++ reads them through embedded.h: MURNAVEL_EMBEDDED(name).
function(murnavel_embed)
    cmake_parse_arguments(E "" "SYMBOL;FILE" "DEPENDS" ${ARGN})
    set(asm ${CMAKE_BINARY_DIR}/generated/embed_${E_SYMBOL}.S)
    file(WRITE ${asm}.in
"    .section .rodata.murnavel_${E_SYMBOL},\"a\"\n"
"    .balign 64\n"
"    .global murnavel_embed_${E_SYMBOL}_begin\n"
"murnavel_embed_${E_SYMBOL}_begin:\n"
"    .incbin \"${E_FILE}\"\n"
"    .global murnavel_embed_${E_SYMBOL}_end\n"
"murnavel_embed_${E_SYMBOL}_end:\n"
"    .byte 0\n"
"    .section .note.GNU-stack,\"\",@progbits\n")
    configure_file(${asm}.in ${asm} COPYONLY)
    set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${E_FILE}")
    target_sources(murnavel_core PRIVATE ${asm})
    if(E_DEPENDS)
        add_dependencies(murnavel_core ${E_DEPENDS})
    endif()
endfunction()
