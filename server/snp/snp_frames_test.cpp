/*
 * Compares the checksum and the frame builders with fixed byte strings, without a serial line. The
 * checksum tests matter to the rest: the frame tests compare layouts byte by byte and then ask
 * CheckBcc or CheckAttachBcc whether the built frame verifies. The tests share no state, so their
 * order is free.
 */
#include "server/snp/snp_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace t35 {
namespace {

// The table pins down the fold: XOR a byte in, then rotate left by one bit. For 0x01, 0x01 that
// gives 0x02, then 0x02 ^ 0x01 = 0x03, rotated to 0x06; for 0x01, 0x02 the second XOR cancels to
// 0.
TEST(Bcc, KnownValues) {
  struct Case {
    Bytes bytes;
    std::uint8_t bcc;
    const char* ascii;
  };
  const Case cases[] = {
      {{}, 0x00, "00"},
      {Bytes{'a', 'b', 'c'}, 0x44, "44"},
      {Bytes{0x80}, 0x01, "01"},
      {Bytes{0x01}, 0x02, "02"},
      {Bytes{0x01, 0x01}, 0x06, "06"},
      {Bytes{0x01, 0x02}, 0x00, "00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bcc(c.bytes), c.bcc);
    const auto a = AsciiBcc(c.bytes);
    EXPECT_EQ(std::string(a.begin(), a.end()), c.ascii);
  }
}

TEST(Bcc, AsciiFormKeepsLeadingZeroAndUpperCase) {
  // Find ranges whose BCC is 0x0F and 0xA0: a single byte b has BCC rotl(b).
  const Bytes f{0x87};  // rotl(0x87) = 0x0F
  const Bytes a{0x50};  // rotl(0x50) = 0xA0
  ASSERT_EQ(Bcc(f), 0x0F);
  ASSERT_EQ(Bcc(a), 0xA0);
  EXPECT_EQ(AsciiBcc(f), (std::array<std::uint8_t, 2>{0x30, 0x46}));
  EXPECT_EQ(AsciiBcc(a), (std::array<std::uint8_t, 2>{0x41, 0x30}));
}

TEST(Frames, LayoutsAndChecks) {
  const Bytes attach = BuildAttach(MakeSnpId("PLC1"));
  EXPECT_EQ(attach, (Bytes{0x1B, 0x41, 0x50, 0x4C, 0x43, 0x31, 0,    0, 0, 0, 0x30, 0x41,
                           0x30, 0x30, 0x30, 0x20, 0x20, 0x20, 0x17, 0, 0, 0, 0x31, 0x32}));
  // An id longer than 8 characters is cut to its first 8.
  EXPECT_EQ(MakeSnpId("ABCDEFGHIJ"), MakeSnpId("ABCDEFGH"));

  const Bytes text = BuildTextBuffer(Bytes{1, 2, 3});
  // 3 data bytes plus 8 of framing; the data start at index 2, which puts the ETB at 5.
  EXPECT_EQ(text.size(), 11u);
  EXPECT_EQ(text[5], kEtb);
  EXPECT_TRUE(CheckBcc(text));

  const Bytes xa = BuildXAttach();
  ASSERT_EQ(xa.size(), kXRequestSize);
  // The broadcast carries 0xFF in its 8 id bytes instead of one PLC's name.
  for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(xa[i], 0xFF);
  for (std::size_t i = 10; i < 23; ++i) EXPECT_EQ(xa[i], i == kXEtb ? kEtb : 0) << i;
  EXPECT_TRUE(CheckBcc(xa));

  Bytes flipped = BuildMailbox(kMbxReplyShort, kMbxServiceDestination, MbxBody{});
  EXPECT_TRUE(CheckBcc(flipped));
  flipped[20] ^= 0x01;
  EXPECT_FALSE(CheckBcc(flipped));
}

// The Mailbox bodies the master sends, byte for byte: the builders put every field where the
// PLC looks for it.
TEST(Frames, RequestBodies) {
  struct Case {
    const char* name;
    MbxBody body;
    Bytes want;
  };
  // Two-byte fields go low byte first: the offset 0x0108 of the short write appears as 0x08, 0x01.
  const Case cases[] = {
      {"read %R1..3", ServiceBody(kServiceReadMemory, 0x08, 0, 3),
       Bytes{0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"short write", ServiceBody(kServiceWriteMemory, 0x4C, 0x0108, 2),
       Bytes{0x01, 0x01, 0x07, 0x4C, 0x08, 0x01, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"long write", LongWriteBody(8, 0x08, 4, 4),
       Bytes{0x00, 0x01, 0x08, 0x00, 0, 0, 0, 0, 0x01, 0x01, 0x07, 0x08, 0x04, 0x00, 0x04, 0x00}},
      {"link parameters", kLinkParameterBody,
       Bytes{0x01, 0x01, 0x00, 0x00, 0x88, 0x13, 0xA8, 0x61, 0xE8, 0x03, 0x01, 0, 0, 0, 0, 0}},
      {"privilege", kPrivilegeBody,
       Bytes{0x01, 0x01, 0x21, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bytes(c.body.begin(), c.body.end()), c.want);
  }
}

TEST(Frames, AttachBccIsCheckedInAscii) {
  const Bytes response = BuildAttachResponse(MakeSnpId("PLC1"));
  EXPECT_TRUE(CheckAttachBcc(response));
  EXPECT_TRUE(CheckAttachBcc(BuildAttach(MakeSnpId("PLC1"))));
  Bytes flipped = response;
  flipped[kAttachSnpId] ^= 0x01;
  EXPECT_FALSE(CheckAttachBcc(flipped));
  // One byte short of a whole Attach frame: refused for its length.
  EXPECT_FALSE(CheckAttachBcc(std::span(response).first(kAttachSize - 1)));
}

}  // namespace
}  // namespace t35
