# The quick tier, `ctest -L quick`: every test of the test programs but those of the suites below,
# which decode the real samples, convert many files through the program or the worker, or drive
# whole windows. Read by CTest after the discovered tests (TEST_INCLUDE_FILES); a suite whose tests
# take more than a few seconds together on a busy two-core machine belongs in the list.
set(slow_suites
    ConsoleManners ConsoleRun ConsoleSignals Conversion ConversionRun ConversionThread DecoderIsolation
    Develop LargeProfile ListCommands LoadImage OutputFormats PreferencesDialog ProgressOnTerminal
    RealSamples Recipes RunConversionWorker RunReport RunStatus ShardedFolder)
list(JOIN slow_suites "|" slow)
foreach(program IN ITEMS platform catalogue settings engine filelist cli iconset app update thumbnails
                         desktop decoder)
    foreach(test IN LISTS ${program}_tests_TESTS)
        if(NOT test MATCHES "^(${slow})\\.")
            set_tests_properties("${test}" PROPERTIES LABELS quick)
        endif()
    endforeach()
endforeach()
