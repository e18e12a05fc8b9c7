#ifndef TCM_TCMPRESETDATA_H
#define TCM_TCMPRESETDATA_H

#include <string>
#include <vector>

// The preset kept in the module's EEPROM and its 96-byte stored form:
//   "QOR" | version | offset X (BE32) | offset Y (BE32) | serial[16] | 68 x FF
class TCMPresetData {
public:
    static const unsigned char VERSION = 1;
    static const int SERIAL_LENGTH = 16;
    static const int DATA_SIZE = 96;

    TCMPresetData();
    explicit TCMPresetData(std::vector<unsigned char> bytes);

    void resetDefault();
    void setOffsetX(int offsetX);
    void setOffsetY(int offsetY);
    void setSerial(std::string serial);
    int getOffsetX() const;
    int getOffsetY() const;
    const std::string& getSerial() const;
    bool isValid() const;

    void encoding();
    void decoding();
    // Encodes the fields and returns the bytes to store.
    const std::vector<unsigned char>& getData();
    const std::vector<unsigned char>& getRawData() const;

private:
    std::vector<unsigned char> m_vecData;
    bool m_bValid;
    int m_nOffsetX;
    int m_nOffsetY;
    std::string m_strSerial;
};

#endif
