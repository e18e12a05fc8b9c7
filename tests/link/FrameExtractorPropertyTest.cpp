// Seeded random streams: random bytes, truncated frames, wrong checksums and
// absurd lengths mixed with good frames, fed in random chunks.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "LinkTestSupport.h"
#include "StdoutCapture.h"

namespace {

// The extraction rule, written out one byte at a time with copies: the model
// the module device has to agree with, frame for frame.
// A header that waits for its length gives way as soon as a complete valid
// frame lies anywhere behind it.
class ReferenceExtractor {
public:
    std::vector<Bytes> feed(const Bytes& bytes) {
        std::vector<Bytes> out;
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        while (m_buffer.size() >= 9) {
            if (!headerHolds(0)) {
                m_buffer.pop_front();
                continue;
            }
            const size_t length = lengthAt(0);
            if (m_buffer.size() < length + 4) {
                bool frameBehind = false;
                for (size_t at = 1; at < m_buffer.size() && !frameBehind; ++at)
                    frameBehind = frameAt(at);
                if (!frameBehind) break;
                m_buffer.pop_front();
                continue;
            }
            if (!frameAt(0)) {
                m_buffer.pop_front();
                continue;
            }
            out.emplace_back(m_buffer.begin(), m_buffer.begin() + static_cast<long>(length + 4));
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(length + 4));
        }
        return out;
    }
    size_t buffered() const { return m_buffer.size(); }

private:
    size_t lengthAt(size_t at) const {
        return (static_cast<size_t>(m_buffer[at + 1]) << 8) | m_buffer[at + 2];
    }
    // Sync byte, header sum, and a length that holds a command.
    bool headerHolds(size_t at) const {
        if (m_buffer.size() < at + 9) return false;
        const unsigned char sum =
            static_cast<unsigned char>(m_buffer[at] + m_buffer[at + 1] + m_buffer[at + 2]);
        return m_buffer[at] == 0x7E && m_buffer[at + 3] == sum && lengthAt(at) >= 5;
    }
    // A whole frame with both sums right starts at `at`.
    bool frameAt(size_t at) const {
        if (!headerHolds(at)) return false;
        const size_t length = lengthAt(at);
        if (m_buffer.size() < at + length + 4) return false;
        unsigned int sum = 0;
        for (size_t i = at + 4; i < at + length + 3; ++i) sum += m_buffer[i];
        return static_cast<unsigned char>(sum & 0xFF) == m_buffer[at + length + 3];
    }

    std::deque<unsigned char> m_buffer;
};

struct Stream {
    Bytes bytes;
    std::vector<Bytes> goodFrames;
    size_t quietFrom = 0;  // where the quiet tail begins
};

Bytes randomFrame(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes extra(static_cast<size_t>(std::uniform_int_distribution<int>(0, 40)(rng)));
    for (auto& b : extra) b = static_cast<unsigned char>(byte(rng));
    return makeFrame(0x02, static_cast<unsigned char>(byte(rng)), byte(rng) << 8 | byte(rng),
                     extra);
}

Stream randomStream(std::mt19937& rng, int segments) {
    Stream s;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 7);
    for (int i = 0; i < segments; ++i) {
        switch (kind(rng)) {
            case 0: {  // random bytes
                int n = std::uniform_int_distribution<int>(1, 60)(rng);
                for (int k = 0; k < n; ++k)
                    s.bytes.push_back(static_cast<unsigned char>(byte(rng)));
                break;
            }
            case 1: {  // a truncated frame
                Bytes f = randomFrame(rng);
                size_t keep = std::uniform_int_distribution<size_t>(1, f.size() - 1)(rng);
                s.bytes.insert(s.bytes.end(), f.begin(), f.begin() + static_cast<long>(keep));
                break;
            }
            case 2: {  // a wrong body checksum
                Bytes f = randomFrame(rng);
                f.back() = static_cast<unsigned char>(f.back() + 1 + byte(rng) % 255);
                s.bytes.insert(s.bytes.end(), f.begin(), f.end());
                break;
            }
            case 3: {  // a wrong header checksum
                Bytes f = randomFrame(rng);
                f[3] = static_cast<unsigned char>(f[3] + 1 + byte(rng) % 255);
                s.bytes.insert(s.bytes.end(), f.begin(), f.end());
                break;
            }
            case 4: {  // a header with an absurd length (up to 65535)
                int length = std::uniform_int_distribution<int>(0, 0xFFFF)(rng);
                Bytes h{0x7E, static_cast<unsigned char>(length >> 8),
                        static_cast<unsigned char>(length & 0xFF)};
                h.push_back(FTDICommand::checksum(h, 0, 3));
                s.bytes.insert(s.bytes.end(), h.begin(), h.end());
                break;
            }
            default: {  // a good frame
                Bytes f = randomFrame(rng);
                s.bytes.insert(s.bytes.end(), f.begin(), f.end());
                s.goodFrames.push_back(f);
                break;
            }
        }
    }
    // Enough quiet bytes at the end to let any announced length run out.
    s.quietFrom = s.bytes.size();
    s.bytes.insert(s.bytes.end(), 0xFFFF + 8, 0x00);
    return s;
}

// Checks the bound on what stays buffered: fewer than 9 bytes, or a header
// that passed its checks and waits for its announced length (and with no
// complete frame behind it: the reference checks that).
void expectBounded(TestModule& module) {
    const Bytes buffered = module.bufferedBytes();
    if (buffered.size() < 9) return;
    ASSERT_EQ(buffered[0], 0x7E);
    ASSERT_EQ(buffered[3], FTDICommand::checksum(buffered, 0, 3));
    const size_t length = (static_cast<size_t>(buffered[1]) << 8) | buffered[2];
    ASSERT_GE(length, 5u);
    ASSERT_LT(buffered.size(), length + 4);
}

// Where two frame lists first differ, for a readable failure message.
std::string firstDifference(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "equal";
    return "frames differ first at index " + std::to_string(i) + " (got " +
           std::to_string(got.size()) + ", want " + std::to_string(want.size()) + ")";
}

TEST(FrameExtractorProperty, AgreesWithTheReferenceInRandomChunks) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        Stream s = randomStream(rng, 120);
        RecordingPeripheral* all = new RecordingPeripheral({}, true);
        TestModule module{{all}};
        module.init();
        ReferenceExtractor reference;
        std::vector<Bytes> expected;
        size_t pos = 0;
        while (pos < s.bytes.size()) {
            size_t n = std::uniform_int_distribution<size_t>(1, 3000)(rng);
            n = std::min(n, s.bytes.size() - pos);
            Bytes chunk(s.bytes.begin() + static_cast<long>(pos),
                        s.bytes.begin() + static_cast<long>(pos + n));
            module.feed(chunk);
            for (Bytes& f : reference.feed(chunk)) expected.push_back(std::move(f));
            pos += n;
            ASSERT_EQ(module.buffered(), reference.buffered()) << "seed " << seed << " at " << pos;
            expectBounded(module);
        }
        const std::vector<Bytes> got = all->frames();
        ASSERT_TRUE(got == expected) << "seed " << seed << ": " << firstDifference(got, expected);
    }
}

// Bad segments hold headers with absurd lengths (up to 65535) and cut-off
// frames: every good frame behind them is delivered as soon as it is
// complete, before the quiet tail lets any announced length run out.
TEST(FrameExtractorProperty, EveryGoodFrameBehindBadBytesIsDeliveredAtOnce) {
    // Bad segments can, by chance, form a frame that passes both checks and
    // swallows the good frames inside it (a passing header with a matching
    // body sum). The test takes the first seed from 1000 on whose stream has
    // no such accident, as the reference confirms, and judges the module on it.
    Stream s;
    unsigned seed = 1000;
    for (;; ++seed) {
        ASSERT_LT(seed, 1100u) << "no stream without an accidental frame";
        std::mt19937 rng(seed);
        s = randomStream(rng, 300);
        ReferenceExtractor reference;
        if (reference.feed(Bytes(s.bytes.begin(),
                                 s.bytes.begin() + static_cast<long>(s.quietFrom))) == s.goodFrames)
            break;
    }
    ASSERT_GT(s.goodFrames.size(), 80u);

    std::mt19937 chunks(seed);
    RecordingPeripheral* all = new RecordingPeripheral({}, true);
    TestModule module{{all}};
    module.init();
    size_t pos = 0;
    while (pos < s.bytes.size()) {
        if (pos == s.quietFrom) {
            const std::vector<Bytes> got = all->frames();
            EXPECT_TRUE(got == s.goodFrames)
                << "seed " << seed << ": " << firstDifference(got, s.goodFrames);
        }
        const size_t end = pos < s.quietFrom ? s.quietFrom : s.bytes.size();
        size_t n =
            std::min<size_t>(std::uniform_int_distribution<size_t>(1, 700)(chunks), end - pos);
        module.feed(Bytes(s.bytes.begin() + static_cast<long>(pos),
                          s.bytes.begin() + static_cast<long>(pos + n)));
        pos += n;
        expectBounded(module);
    }
    EXPECT_EQ(all->count(), s.goodFrames.size());
    EXPECT_LT(module.buffered(), 9u);
}

TEST(FrameExtractorProperty, RandomBytesNeverCrashAndStayBounded) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    RecordingPeripheral* all = new RecordingPeripheral({}, true);
    TestModule module{{all}};
    module.init();
    ReferenceExtractor reference;
    size_t expected = 0;
    StdoutCapture captured;
    for (int round = 0; round < 400; ++round) {
        Bytes chunk(static_cast<size_t>(std::uniform_int_distribution<int>(1, 5000)(rng)));
        for (auto& b : chunk) b = static_cast<unsigned char>(byte(rng));
        // Make sync bytes and passing headers common.
        for (size_t i = 0; i + 4 < chunk.size();
             i += static_cast<size_t>(std::uniform_int_distribution<int>(5, 300)(rng))) {
            chunk[i] = 0x7E;
            if (byte(rng) < 128)
                chunk[i + 3] =
                    FTDICommand::checksum(chunk, static_cast<int>(i), static_cast<int>(i) + 3);
        }
        module.feed(chunk);
        expected += reference.feed(chunk).size();
        ASSERT_EQ(module.buffered(), reference.buffered());
        expectBounded(module);
    }
    captured.text();
    EXPECT_EQ(all->count(), expected);
    EXPECT_LE(module.buffered(), 0xFFFFu + 4);
}

}  // namespace
