#ifndef TCM_FTDICOMMAND_H
#define TCM_FTDICOMMAND_H

#include <string>
#include <vector>

// Frame layout of the module's line (both directions):
//   7E | L hi | L lo | hsum | main | sub | frame hi | frame lo | extra[N] | bsum
// L = N + 5; hsum = sum of bytes 0..2; bsum = sum of bytes 4..N+7 (mod 256).
constexpr unsigned char FTDI_HEADER_PROTOCOL = 0x7E;
constexpr int FTDI_HEADER_PROTOCOL_LENGTH = 1;
constexpr int FTDI_HEADER_LENGTH = 4;
constexpr int FTDI_COMMAND_MIN_LENGTH = 9;
constexpr int FTDI_DATALENGTH_INDEX = 1;
constexpr int FTDI_MAINCMD_INDEX = 4;
constexpr int FTDI_SUBCMD_INDEX = 5;
constexpr int FTDI_FRAME_INDEX = 6;
constexpr int FTDI_DATASTART_INDEX = 8;
constexpr int FTDI_SUCCESS_INDEX = 8;
// Largest extra data one frame can carry (L is 16 bits).
constexpr int FTDI_MAX_EXTRA_LENGTH = 0xFFFF - 5;

// Command codes in use.
constexpr unsigned char MAINCMD_HEARTBEAT = 0x02;
constexpr unsigned char SUBCMD_HEARTBEAT = 0x01;
constexpr unsigned char MAINCMD_TCM = 0x02;
constexpr unsigned char SUBCMD_GET_VERSION = 0x04;
constexpr unsigned char SUBCMD_BEGIN_UPDATE = 0x05;
constexpr unsigned char SUBCMD_STOP_UPDATE = 0x06;
constexpr unsigned char SUBCMD_TRANSMIT = 0x07;
constexpr unsigned char SUB_CMD_SOFTRESET = 0x12;
constexpr unsigned char MAINCMD_RECV = 0x81;
constexpr unsigned char SUB_CMD_FLASH_PACK_DONE = 0x0A;
constexpr unsigned char SUB_CMD_FLASH_WRITE_DONE = 0x0B;
constexpr unsigned char SUB_CMD_FLASH_ERASE_DONE = 0x0C;
constexpr unsigned char MAINCMD_EEROM = 0x02;
constexpr unsigned char SUBCMD_READ = 0x10;
constexpr unsigned char SUBCMD_WRITE = 0x11;
constexpr unsigned char MAINCMD_MOTOR = 0x02;
constexpr unsigned char SUBCMD_MOTOR_DONE = 0x74;
constexpr unsigned char SUBCMD_LIMIT_NOTIFY = 0x75;
constexpr unsigned char SUBCMD_LIMIT_RESET = 0x76;
constexpr unsigned char SUBCMD_ROTATE = 0x77;
constexpr unsigned char MAINCMD_PROXIMITY = 0x02;
constexpr unsigned char SUBCMD_PROXIMITY = 0x78;

// One frame of the module's line.
class FTDICommand {
public:
    FTDICommand(unsigned char main, unsigned char sub, const std::vector<unsigned char>& extra,
                int frame);
    FTDICommand(unsigned char main, unsigned char sub, int frame);
    // Wraps a whole received frame; checks nothing.
    explicit FTDICommand(const std::vector<unsigned char>& bytes);
    virtual ~FTDICommand();

    void init(unsigned char main, unsigned char sub, const std::vector<unsigned char>& extra,
              int frame);
    const std::vector<unsigned char>& getCommand() const;
    std::vector<unsigned char> getExtra() const;

    // 8-bit sum of bytes[start, end), clamped to the vector.
    static unsigned char checksum(const std::vector<unsigned char>& bytes, int start, int end);
    // A whole frame as the frame log shows it: every byte as "%.2X ", then
    // "Main:%.2X Sub:%.2X Frame:%d \n".
    static std::string dump(const std::vector<unsigned char>& frame);

private:
    std::vector<unsigned char> m_vecCommand;
    int m_nExtraLen;
    unsigned char m_byMainCmd;
    unsigned char m_bySubCmd;
};

#endif
