// ChangeListener: told that something a stream sends has changed (a new
// picture, status or event line). changed() runs on the thread that made
// the change, under that source's lock, so it must only take locks of its
// own and return at once.
#ifndef THERMAL_SCREEN_CHANGELISTENER_H
#define THERMAL_SCREEN_CHANGELISTENER_H

namespace screen {

class ChangeListener {
public:
    virtual void changed() = 0;

protected:
    ~ChangeListener() = default;
};

}  // namespace screen

#endif
