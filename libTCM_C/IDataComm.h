#ifndef TCM_IDATACOMM_H
#define TCM_IDATACOMM_H

// Downward face of the transport: where peripherals write their frames.
class IDataComm {
public:
    // Runs the receive loop until the port is closed (reader thread only).
    virtual void readData() = 0;
    // Writes len bytes; the number written, or -1 when the port is not open
    // or the write failed.
    virtual int writeData(const unsigned char* data, int len) = 0;
};

// Upward face of the transport: receives every chunk of bytes and the report
// of a failed line, always on the reader thread, one call at a time.
class IHandleDataDelegate {
public:
    virtual void onHandleDataRecv(const unsigned char* data, int len) = 0;
    virtual void onCommError() = 0;
};

#endif
