#ifndef THERMAL_CALLBACKSCOPE_H
#define THERMAL_CALLBACKSCOPE_H

// Marks, for as long as it lives, that the current thread runs a host
// callback of the SDK (frame, distance, distance error, limit, update, device
// state, log). Start, Stop and SetModulePort called there queue their command
// instead of waiting for it. Nests.
class CallbackScope {
public:
    CallbackScope() { ++t_nDepth; }
    ~CallbackScope() { --t_nDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    // True on a thread that is inside a host callback of the SDK.
    static bool inside() { return t_nDepth > 0; }

private:
    // Initial-exec: a few bytes of the static TLS block instead of dynamic
    // TLS, which LeakSanitizer cannot walk in a dlopen()ed library.
    __attribute__((tls_model("initial-exec"))) static inline thread_local int t_nDepth = 0;
};

#endif
