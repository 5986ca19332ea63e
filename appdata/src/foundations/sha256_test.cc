// SPDX-License-Identifier: MIT
// SHA-256: the standard vectors on the portable compression and on the one the
// library picks, incremental feeding, and whole files across buffer boundaries.
#include "foundations/sha256.h"

#include <appdata/appdata.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundations/read_buffer.h"
#include "self_trace.h"
#include "test_util.h"

namespace {

using appdata_test::TempDir;

struct Vector {
  const char* label;
  std::string message;
  const char* digest;
};

std::vector<Vector> standardVectors() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opq"
       "rsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Around the padding boundary: 55 fits one block, 56 spills into a second.
      {"55 a", std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'),
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'),
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"119 a", std::string(119, 'a'),
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {"120 a", std::string(120, 'a'),
       "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
}

// Pads by hand and runs the whole message through the portable compression in
// one call, so that compression is checked apart from the buffering in Sha256.
std::string portableDigest(const std::string& message) {
  std::string padded = message;
  padded += '\x80';
  while (padded.size() % 64 != 56) padded += '\0';
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  for (int shift = 56; shift >= 0; shift -= 8) padded += static_cast<char>((bits >> shift) & 0xff);
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  appdata::sha256CompressPortable(h, reinterpret_cast<const std::uint8_t*>(padded.data()),
                                  padded.size() / 64);
  char text[65];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(h[i]));
  return std::string(text, 64);
}

std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

TEST(Sha256, StandardVectorsOnThePortableCompression) {
  for (const Vector& v : standardVectors()) {
    EXPECT_EQ(portableDigest(v.message), v.digest) << v.label;
  }
}

TEST(Sha256, StandardVectorsThroughSha256Bytes) {
  for (const Vector& v : standardVectors()) {
    EXPECT_EQ(appdata::sha256Bytes(v.message.data(), v.message.size()), v.digest) << v.label;
  }
  EXPECT_EQ(appdata::sha256Bytes(nullptr, 0), standardVectors()[0].digest);
}

TEST(Sha256, FeedingInPiecesGivesTheOneShotDigest) {
  const std::string message = pseudoRandomBytes(20000, 7);
  const std::string expected = appdata::sha256Bytes(message.data(), message.size());
  ASSERT_EQ(expected, portableDigest(message));

  // Piece sizes that leave every possible number of bytes waiting, and runs of
  // whole blocks that start with and without bytes waiting.
  const std::vector<std::size_t> pieceSizes = {1,  2,  3,  5,   7,   0,   11,   13,
                                               63, 64, 65, 127, 128, 129, 1000, 4096};
  appdata::Sha256 state;
  std::size_t at = 0;
  for (std::size_t i = 0; at < message.size(); ++i) {
    const std::size_t size = std::min(pieceSizes[i % pieceSizes.size()], message.size() - at);
    state.update(message.data() + at, size);
    at += size;
  }
  EXPECT_EQ(state.hex(), expected);

  // Every split of a short message into two pieces.
  const std::string shortMessage = message.substr(0, 300);
  const std::string shortExpected = appdata::sha256Bytes(shortMessage.data(), shortMessage.size());
  for (std::size_t split = 0; split <= shortMessage.size(); ++split) {
    appdata::Sha256 two;
    two.update(shortMessage.data(), split);
    two.update(nullptr, 0);
    two.update(shortMessage.data() + split, shortMessage.size() - split);
    ASSERT_EQ(two.hex(), shortExpected) << "split at " << split;
  }
}

TEST(Sha256, ByteByByteGivesTheOneShotDigest) {
  const std::string message = pseudoRandomBytes(1000, 3);
  appdata::Sha256 state;
  for (char c : message) state.update(&c, 1);
  EXPECT_EQ(state.hex(), appdata::sha256Bytes(message.data(), message.size()));
}

TEST(Sha256, FilesAcrossTheReadBufferBoundaries) {
  TempDir dir;
  // Small files are read through a buffer one page longer than the file,
  // large ones in reads of kReadSize.
  const std::size_t read = appdata::kReadSize;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
        read - 4097, read - 4096, read - 1, read, read + 1, 2 * read, 2 * read + 63}) {
    const std::string content = pseudoRandomBytes(size, static_cast<std::uint32_t>(size));
    const std::string path = dir / ("f" + std::to_string(size));
    appdata_test::put(path, content);
    EXPECT_EQ(appdata::sha256File(path), appdata::sha256Bytes(content.data(), content.size()))
        << size << " bytes";
  }
  EXPECT_EQ(appdata::sha256File(dir / "f0"), standardVectors()[0].digest);
}

TEST(Sha256, FileDigestAgreesWithSha256sum) {
  if (!appdata_test::haveTool("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
  TempDir dir;
  const std::string path = dir / "data.bin";
  appdata_test::put(path, pseudoRandomBytes(300001, 11));
  std::string output;
  ASSERT_EQ(appdata_test::run("sha256sum " + appdata_test::shellQuote(path), &output), 0);
  EXPECT_EQ(appdata::sha256File(path), output.substr(0, 64));
}

TEST(Sha256, FileThatCannotBeOpenedGivesEmptyText) {
  TempDir dir;
  EXPECT_EQ(appdata::sha256File(dir / "missing"), "");
  EXPECT_EQ(appdata::sha256File(dir.path()), "") << "a folder is not a file";
  EXPECT_EQ(appdata::sha256File(""), "");
}

// Run under strace by the test below.
TEST(Sha256, DISABLED_DigestForTrace) {
  std::printf("digest=[%s]\n", appdata::sha256File(appdata_test::traceTarget()).c_str());
}

// A read that fails part way must not give the digest of the part before it.
TEST(Sha256, ReadErrorGivesEmptyText) {
  TempDir dir;
  const std::string target = dir / "data.bin";
  appdata_test::put(target, pseudoRandomBytes(3 * appdata::kReadSize, 5));
  // -P limits tracing, and so the fault, to calls on the file.
  const appdata_test::Trace trace = appdata_test::traceSelf(
      "Sha256.DISABLED_DigestForTrace", target,
      "-P " + appdata_test::shellQuote(target) + " -e trace=read -e inject=read:error=EIO:when=2");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_EQ(trace.status, 0) << trace.output;
  EXPECT_NE(trace.output.find("digest=[]"), std::string::npos) << trace.output;
  EXPECT_EQ(trace.count("read"), 2u) << trace.log;
}

}  // namespace
