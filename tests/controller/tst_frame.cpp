// Check bytes, frame building and the assembly of received bytes into frames.
#include "protocol/Frame.h"
#include "tests/common/Frames.h"

#include <QList>
#include <QTest>

namespace {

// Views the array's bytes as unsigned, as the frame functions take them. The pointer belongs to
// `b` and holds only while `b` is alive and unmodified.
const std::uint8_t* U(const QByteArray& b)
{
    return reinterpret_cast<const std::uint8_t*>(b.constData());
}

// What one assembler produced over a whole run: the frames in order of arrival, and the number of
// bytes still held after the last event.
struct Fed {
    QList<QByteArray> frames;
    int rxCount = 0;
};

// Plays each list element as one receive event into a single assembler, so a frame begun in one
// event can finish in a later one.
Fed FeedEvents(const QList<QByteArray>& events)
{
    frame::Assembler a;
    Fed out;
    for (const QByteArray& e : events)
        a.Feed(U(e), std::size_t(e.size()), [&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
            // Copies just the first `len` bytes out, because the buffer is larger than the frame
            // and is reused for the next. The explicit length also keeps any zero bytes inside a
            // frame.
            out.frames << QByteArray(reinterpret_cast<const char*>(buf.data()), len);
        });
    out.rxCount = a.RxCount();
    return out;
}

}  // namespace

class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void knownFrames_data();
    void knownFrames();
    void checkByteNeverFF_data();
    void checkByteNeverFF();
    void dataIsCutAt251();
    void replyByte();

    void assembly_data();
    void assembly();
    void splitAtEveryOffset();
    void bufferNotClearedBetweenFrames();
    void stopAfterFrameLeavesTheRest();
    void clearFromInsideTheHandler();
};

void TestFrame::knownFrames_data()
{
    QTest::addColumn<char>("cmd");
    QTest::addColumn<char>("sub");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    // The last byte is the XOR of all bytes before it, STX and ETX included, with the top bit set:
    // 02^61^30^03 is 50, sent as D0. With one data byte 06 the XOR is 56, sent as D6.
    QTest::newRow("link check") << 'a' << '0' << QByteArray() << QByteArray::fromHex("02613003D0");
    QTest::newRow("answer a") << 'a' << '0' << QByteArray("\x06") << QByteArray::fromHex("0261300603D6");
    QTest::newRow("answer b") << 'b' << '2' << QByteArray("\x06") << QByteArray::fromHex("0262320603D7");
    QTest::newRow("answer c") << 'c' << '1' << QByteArray("\x06") << QByteArray::fromHex("0263310603D5");
    QTest::newRow("answer d") << 'd' << '3' << QByteArray("\x06") << QByteArray::fromHex("0264330603D0");
    QTest::newRow("lamp off") << 'd' << '3' << QByteArray("0") << QByteArray::fromHex("0264333003E6");
    QTest::newRow("lamp 1") << 'd' << '3' << QByteArray("1") << QByteArray::fromHex("0264333103E7");
    QTest::newRow("lamp 2") << 'd' << '3' << QByteArray("2") << QByteArray::fromHex("0264333203E4");
}

void TestFrame::knownFrames()
{
    QFETCH(char, cmd);
    QFETCH(char, sub);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(Frame(cmd, sub, data).toHex(' '), expected.toHex(' '));
    // The check is computed over everything but the last byte, then compared with that byte. This
    // tests CheckByte against the fixed bytes, independently of the Frame helper.
    QCOMPARE(frame::CheckByte(U(expected), std::size_t(expected.size() - 1)), std::uint8_t(expected.back()));
    QCOMPARE(frame::ReplyByte(U(expected), std::size_t(expected.size())), frame::ACK);
}

void TestFrame::checkByteNeverFF_data()
{
    // 02 61 30 03 XOR to 0x50: data 0x2F gives 0x7F, data 0xAF gives 0xFF; both are sent as 0x7F.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("check");
    QTest::newRow("xor 7F") << QByteArray("\x2F") << 0x7F;
    QTest::newRow("xor FF") << QByteArray("\xAF") << 0x7F;
    // Data 50 cancels the XOR to 00, and the top bit makes it 80. Data 2E gives 7E and so FE, the
    // highest value that is sent with its top bit set.
    QTest::newRow("xor 00") << QByteArray("\x50") << 0x80;
    QTest::newRow("xor 7E") << QByteArray("\x2E") << 0xFE;
}

void TestFrame::checkByteNeverFF()
{
    QFETCH(QByteArray, data);
    QFETCH(int, check);
    const QByteArray f = Frame('a', '0', data);
    // Going through uint8_t matters: where char is signed, 0x80 converted directly to int would be
    // -128 and not 128.
    QCOMPARE(int(std::uint8_t(f.back())), check);
    QCOMPARE(frame::ReplyByte(U(f), std::size_t(f.size())), frame::ACK);
}

void TestFrame::dataIsCutAt251()
{
    const QByteArray data(300, 'x');
    const QByteArray f = Frame('c', '1', data);
    // 251 data bytes plus STX, command, sub, ETX and check make 256. The other 49 of the 300 are
    // dropped, and the ETX and check still close the shortened frame.
    QCOMPARE(f.size(), 251 + 5);
    QCOMPARE(std::uint8_t(f.at(f.size() - 2)), frame::ETX);
    QCOMPARE(f.mid(3, 251), data.left(251));
}

void TestFrame::replyByte()
{
    QByteArray f = Frame('c', '1', ":12345678901:");
    QCOMPARE(frame::ReplyByte(U(f), std::size_t(f.size())), frame::ACK);
    // Flipping one bit of the check byte alone must be refused, even though the contents are
    // intact.
    f[f.size() - 1] = char(f.back() ^ 0x01);
    QCOMPARE(frame::ReplyByte(U(f), std::size_t(f.size())), frame::NAK);
    f = Frame('c', '1', ":12345678901:");
    // Index 4 is the second data byte, after STX, command, sub and the colon. '1' (31) becoming
    // 'X' (58) changes the XOR in its low bits, so the old check no longer fits.
    f[4] = 'X';  // a changed data byte
    QCOMPARE(frame::ReplyByte(U(f), std::size_t(f.size())), frame::NAK);
}

void TestFrame::assembly_data()
{
    // Each element of `events` is a separate Feed call; `rxCount` is what remains in the buffer
    // after the last one. It is 0 when the input ended exactly on a frame or a drop.
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("rxCount");

    const QByteArray link = QByteArray::fromHex("02613003D0");
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    const QByteArray reg = Frame('b', '2');
    QByteArray badCheck = tag;
    badCheck[badCheck.size() - 1] = char(badCheck.back() ^ 0x01);

    QTest::newRow("one frame") << QList<QByteArray>{tag} << QList<QByteArray>{tag} << 0;
    QTest::newRow("two frames in one event") << QList<QByteArray>{tag + reg} << QList<QByteArray>{tag, reg} << 0;
    // The 18-byte tag and the 5-byte reg arrive as pieces of 4, 16 and 3 bytes, so the middle
    // event both finishes one frame and begins the next.
    QTest::newRow("two frames across three events")
        << QList<QByteArray>{tag.left(4), tag.mid(4) + reg.left(2), reg.mid(2)} << QList<QByteArray>{tag, reg} << 0;
    QTest::newRow("STX in the middle restarts") << QList<QByteArray>{tag.left(7) + reg} << QList<QByteArray>{reg} << 0;
    QTest::newRow("STX in the middle, next event")
        << QList<QByteArray>{tag.left(7), link} << QList<QByteArray>{link} << 0;
    QTest::newRow("bytes before any STX")
        << QList<QByteArray>{QByteArray("xyz\x7f\x81") + link} << QList<QByteArray>{link} << 0;
    // An STX is not required: 61 30 03 D0 ends on the byte after its ETX and comes out as a
    // four-byte frame.
    QTest::newRow("bytes without STX gathered from position 0")
        << QList<QByteArray>{link.mid(1)} << QList<QByteArray>{link.mid(1)} << 0;
    // The byte after an ETX normally closes the frame as its check. A check byte is 7F or has its
    // top bit set, so 02 cannot be one and is taken as a new start.
    QTest::newRow("ETX then STX is no end")
        << QList<QByteArray>{QByteArray::fromHex("026103") + link} << QList<QByteArray>{link} << 0;
    // ETX and one more byte are too short to count and stay in the buffer. Three bytes are enough,
    // as the 61 03 D0 row shows.
    QTest::newRow("two bytes are no frame")
        << QList<QByteArray>{QByteArray::fromHex("03D0")} << QList<QByteArray>{} << 2;
    // A second ETX directly after the first does not close the frame; the byte following it does,
    // so all five bytes come out together.
    QTest::newRow("ETX ETX then check") << QList<QByteArray>{QByteArray::fromHex("02610303D3")}
                                        << QList<QByteArray>{QByteArray::fromHex("02610303D3")} << 0;
    QTest::newRow("unfinished frame stays") << QList<QByteArray>{tag.left(6)} << QList<QByteArray>{} << 6;
    QTest::newRow("1024 bytes without a frame are dropped")
        << QList<QByteArray>{QByteArray(1024, 'A'), link} << QList<QByteArray>{link} << 0;
    // After the drop, gathering starts again at position 0: 61 03 D0 is a frame of its own.
    QTest::newRow("1024 bytes over two events are dropped")
        << QList<QByteArray>{QByteArray(1000, 'A'), QByteArray(24, 'A') + QByteArray::fromHex("6103D0")}
        << QList<QByteArray>{QByteArray::fromHex("6103D0")} << 0;
    // The 1024th byte fills the buffer and everything is dropped, the ETX with it. D0 then lands
    // at position 0 as an ordinary byte, which leaves a count of 1.
    QTest::newRow("1024th byte an ETX drops too")
        << QList<QByteArray>{QByteArray(1023, 'A') + QByteArray::fromHex("03D0")} << QList<QByteArray>{} << 1;
    // The STX arrives as the 1023rd byte and resets the count, so the four bytes after it fit.
    // Without the reset, the next byte would reach 1024 and drop the frame's start.
    QTest::newRow("STX at 1023 starts over")
        << QList<QByteArray>{QByteArray(1022, 'A') + link} << QList<QByteArray>{link} << 0;
    // Assembly only finds where a frame ends. Judging the check byte is left to ReplyByte, which
    // answers such a frame with NAK.
    QTest::newRow("wrong check byte is still a frame")
        << QList<QByteArray>{badCheck} << QList<QByteArray>{badCheck} << 0;
}

void TestFrame::assembly()
{
    QFETCH(QList<QByteArray>, events);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, rxCount);
    const Fed got = FeedEvents(events);
    QCOMPARE(got.frames, frames);
    QCOMPARE(got.rxCount, rxCount);
}

void TestFrame::splitAtEveryOffset()
{
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    // Cuts run from 1 to 17 of the 18 bytes, so both parts are non-empty and the break falls once
    // between each pair of neighbours, including between ETX and check.
    for (qsizetype cut = 1; cut < tag.size(); ++cut) {
        const Fed got = FeedEvents({tag.left(cut), tag.mid(cut)});
        QVERIFY2(got.frames == QList<QByteArray>{tag}, qPrintable(QString("cut at %1").arg(cut)));
        QCOMPARE(got.rxCount, 0);
    }
    // And byte by byte.
    QList<QByteArray> single;
    for (char c : tag)
        single << QByteArray(1, c);
    QCOMPARE(FeedEvents(single).frames, QList<QByteArray>{tag});
}

void TestFrame::bufferNotClearedBetweenFrames()
{
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    const QByteArray link = QByteArray::fromHex("02613003D0");
    frame::Assembler a;
    QByteArray seen;
    const QByteArray both = tag + link;
    a.Feed(U(both), std::size_t(both.size()), [&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        // Picks out the second callback by its length of 5, then deliberately reads 18 bytes, past
        // the frame's end, to see what the buffer still holds there.
        if (len == link.size())
            seen = QByteArray(reinterpret_cast<const char*>(buf.data()), tag.size());
    });
    // The short frame stands in front of the rest of the longer one.
    QCOMPARE(seen.left(5), link);
    // Bytes 5 to 17 are still the tag's: a finished frame resets the count but does not wipe the
    // buffer. Code reading beyond `len` would therefore see old data.
    QCOMPARE(seen.mid(5), tag.mid(5));

    a.Clear();
    QCOMPARE(a.RxCount(), 0);
    // Clear(), unlike the end of a frame, zeroes the contents as well as the count.
    QVERIFY(std::all_of(a.RxBuffer().begin(), a.RxBuffer().end(), [](std::uint8_t b) { return b == 0; }));
}

void TestFrame::stopAfterFrameLeavesTheRest()
{
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    const QByteArray reg = Frame('b', '2');
    const QByteArray bytes = tag + reg;
    frame::Assembler a;
    int frames = 0;
    const auto count = [&](const std::array<std::uint8_t, frame::BufferSize>&, int) { ++frames; };
    // With the last argument true, Feed returns after one frame and reports how many bytes it
    // used: 18 here, then 5. The caller must pass the remainder in again itself, or it is lost.
    const std::size_t used = a.Feed(U(bytes), std::size_t(bytes.size()), count, true);
    QCOMPARE(used, std::size_t(tag.size()));
    QCOMPARE(frames, 1);
    const std::size_t rest = a.Feed(U(bytes) + used, std::size_t(bytes.size()) - used, count, true);
    QCOMPARE(rest, std::size_t(reg.size()));
    QCOMPARE(frames, 2);
}

void TestFrame::clearFromInsideTheHandler()
{
    // A register request clears the buffer from inside the handler; the handler's own frame
    // and the frame after it are not affected.
    const QByteArray reg = Frame('b', '2');
    const QByteArray link = QByteArray::fromHex("02613003D0");
    const QByteArray bytes = reg + link;
    frame::Assembler a;
    QList<QByteArray> got;
    a.Feed(U(bytes), std::size_t(bytes.size()), [&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        // Clearing before the copy is the point of the test: were `buf` the storage that Clear()
        // wipes, the copied frame would be all zeros. Feed must also carry on with the link frame
        // after the reset.
        a.Clear();
        got << QByteArray(reinterpret_cast<const char*>(buf.data()), len);
    });
    QCOMPARE(got, (QList<QByteArray>{reg, link}));
}

// Runs without an application object; these tests need no event loop.
QTEST_APPLESS_MAIN(TestFrame)
#include "tst_frame.moc"
