// State models of the module's peripherals: EEPROM, motor with limit switch,
// firmware update. They keep state only; timing and frames are the
// emulator's. None of them is thread-safe: the emulator guards them.
#ifndef SIM_MODULE_MODULEMODELS_H
#define SIM_MODULE_MODULEMODELS_H

#include <string>

#include "FrameCodec.h"

namespace sim {

// The preset EEPROM: 96 bytes, erased to 0xFF, optionally mirrored in a file
// so that its contents survive restarts of the emulator.
class EepromStore {
public:
    static constexpr size_t kSize = 96;

    // Loads the file when one is named and exists: its first 96 bytes, the
    // rest 0xFF when it is shorter.
    explicit EepromStore(std::string strFile);
    const Bytes& contents() const { return m_vecData; }
    // Stores a whole block and writes the file; false (nothing stored) when
    // vecData is not exactly 96 bytes or the file cannot be written.
    bool write(const Bytes& vecData);

private:
    std::string m_strFile;
    Bytes m_vecData;
};

// The motor in angle units from the limit place: position 0 is the limit
// place, positive positions lie away from it and the position never goes
// below 0 (the mechanics stop the camera there). The limit switch is closed
// exactly while the camera rests at position 0: it opens as soon as a motion
// leaves position 0 and closes when a motion that ends there has finished.
class MotorModel {
public:
    // Starts a rotation: away from the limit place (bTowardLimit false) or
    // toward it by nMagnitude units. The position takes its target at once;
    // returns true when this opened the switch.
    bool rotate(bool bTowardLimit, int nMagnitude);
    // Starts the drive back to the limit place.
    void driveToLimit() { m_nPosition = 0; }
    // The end of a motion: closes the switch when the camera stands at the
    // limit place; returns true when the switch changed.
    bool settle();
    int position() const { return m_nPosition; }
    bool atLimit() const { return m_bSwitchClosed; }

private:
    int m_nPosition = 0;
    bool m_bSwitchClosed = true;
};

// The firmware update: begin, packets numbered 0x8001 + index, complete.
class FirmwareUpdate {
public:
    static constexpr unsigned kFirstPacketFrame = 0x8001;
    static constexpr size_t kMaxPacket = 128;

    // Erases: the received image starts empty.
    void begin();
    // Appends a packet; false (nothing appended) outside an update, when the
    // frame number is not that of the next expected packet or the size is
    // not 1..128.
    bool packet(unsigned nFrameNo, const Bytes& vecData);
    // Ends the update; false when none was begun.
    bool complete();
    // A restart of the module forgets a running update (the image received
    // so far stays readable).
    void forget() { m_bUpdating = false; }

    bool updating() const { return m_bUpdating; }
    const Bytes& image() const { return m_vecImage; }
    int completed() const { return m_nCompleted; }

private:
    bool m_bUpdating = false;
    unsigned m_nNextIndex = 0;
    Bytes m_vecImage;
    int m_nCompleted = 0;
};

}  // namespace sim

#endif
