#include "CalibrationRecords.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t PACK_FACTOR = 1000;

// One record's members as they are read; a member is set only while its last
// value had the right type.
struct RecordFields {
    bool bSerial = false;
    bool bX = false;
    bool bY = false;
    std::string strSerial;
    int64_t nX = 0;
    int64_t nY = 0;
};

// Event handler of nlohmann's one-pass reader. Depth 1 is the document's
// object, 2 the RECORDS array, 3 a record, deeper anything nested in a record.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::pair<std::string, int>> takeRecords() { return std::move(m_vecRecords); }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return integer(value); }
    bool number_unsigned(number_unsigned_t value) override {
        return integer(static_cast<int64_t>(value));
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (m_nDepth == 3 && m_field == Field::Serial) {
            m_record.strSerial = value;
            m_record.bSerial = true;
            return true;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        open();
        if (m_nDepth == 3 && m_bInRecords) m_record = RecordFields();
        return true;
    }
    bool key(string_t& name) override {
        if (m_nDepth == 1) m_bRecordsKey = name == "RECORDS";
        if (m_nDepth == 3) m_field = fieldOf(name);
        return true;
    }
    bool end_object() override {
        if (m_nDepth == 3 && m_bInRecords) keepRecord();
        return close();
    }
    bool start_array(std::size_t) override {
        open();
        // A later RECORDS member replaces an earlier one, as in a document.
        if (m_nDepth == 2 && m_bRecordsKey) {
            m_bInRecords = true;
            m_vecRecords.clear();
        }
        return true;
    }
    bool end_array() override {
        if (m_nDepth == 2) m_bInRecords = false;
        return close();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Field { Other, Serial, X, Y };

    static Field fieldOf(const std::string& name) {
        if (name == "IR_SERIAL") return Field::Serial;
        if (name == "KEY_X") return Field::X;
        if (name == "KEY_Y") return Field::Y;
        return Field::Other;
    }
    // A value that enters the structure below depth 1: a RECORDS member
    // that is not an array ends the records.
    void open() {
        valueOfCurrentKey();
        ++m_nDepth;
    }
    bool close() {
        --m_nDepth;
        return true;
    }
    bool scalar() {
        valueOfCurrentKey();
        return true;
    }
    bool integer(int64_t value) {
        if (m_nDepth == 3 && (m_field == Field::X || m_field == Field::Y)) {
            (m_field == Field::X ? m_record.nX : m_record.nY) = value;
            (m_field == Field::X ? m_record.bX : m_record.bY) = true;
            return true;
        }
        return scalar();
    }
    // The member being given a value other than what its field takes loses
    // its earlier value; a RECORDS member that is no array drops the records.
    void valueOfCurrentKey() {
        if (m_nDepth == 1 && m_bRecordsKey) m_vecRecords.clear();
        if (m_nDepth != 3) return;
        if (m_field == Field::Serial) m_record.bSerial = false;
        if (m_field == Field::X) m_record.bX = false;
        if (m_field == Field::Y) m_record.bY = false;
    }
    void keepRecord() {
        if (!m_record.bSerial || !m_record.bX || !m_record.bY) return;
        const uint32_t packed =
            static_cast<uint32_t>(m_record.nX) * PACK_FACTOR + static_cast<uint32_t>(m_record.nY);
        m_vecRecords.emplace_back(std::move(m_record.strSerial), static_cast<int>(packed));
    }

    int m_nDepth = 0;
    bool m_bRecordsKey = false;
    bool m_bInRecords = false;
    Field m_field = Field::Other;
    RecordFields m_record;
    std::vector<std::pair<std::string, int>> m_vecRecords;
};

}  // namespace

void readCalibrationRecords(const char* json, size_t length,
                            std::unordered_map<std::string, int>& map) {
    RecordReader reader;
    const bool parsed = nlohmann::json::sax_parse(json, json + length, &reader,
                                                  nlohmann::json::input_format_t::json,
                                                  /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) return;
    for (auto& record : reader.takeRecords()) map[std::move(record.first)] = record.second;
}
