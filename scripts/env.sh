# Sourced by the test scripts: the environment every test run shares. Tests
# run headless; the sanitizer runtimes report the way the suite expects.
# Needs $root, the repository's top folder.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
# Leaks of Qt's and fontconfig's process-wide caches are not ours.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:print_suppressions=0:second_deadlock_stack=1"
