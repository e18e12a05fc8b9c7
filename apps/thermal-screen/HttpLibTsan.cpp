// ThreadSanitizer builds only. cpp-httplib comes as Debian's prebuilt shared
// library, without ThreadSanitizer's instrumentation: the hand-offs between
// its pool threads are invisible to it, so it reports the library's own
// memory accesses (through the memcpy / memcmp interceptors) as races. Our
// code around it stays checked: reports with no frame in the library count.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
