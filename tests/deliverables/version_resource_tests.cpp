// The version resources of the Windows binaries, read back as Windows reads
// them for a file's properties (version.dll), against the project's version.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The path is wide for the W functions, while file_name is narrow to compare with what Value
// returns.
struct Binary {
  const wchar_t *path;
  const char *file_name;    // OriginalFilename
  const char *description;  // FileDescription starts with it
  DWORD file_type;
};

// The paths carry no directory, so the test depends on where it is run from.
const Binary kBinaries[] = {
    {L"Corvane.sem", "Corvane.sem", "Corvane:", VFT_DLL},
    {L"Ostinel.sem", "Ostinel.sem", "Ostinel:", VFT_DLL},
    {L"semhost.exe", "semhost.exe", "semhost:", VFT_APP},
};

std::string Narrow(const wchar_t *w) {
  std::string s;
  for (; *w; ++w) s += *w < 128 ? static_cast<char>(*w) : '?';
  return s;
}

// A string of the US English, Unicode block; "(none)" when it is missing.
std::string Value(const std::vector<char> &block, const wchar_t *name) {
  // For FileVersion this gives \StringFileInfo\040904B0\FileVersion: language 0x0409, then code
  // page 0x04B0 (1200).
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  wchar_t *text = nullptr;
  UINT length = 0;
  // On success text points into block and is not freed; Narrow copies it, so the result may
  // outlive the block.
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void **>(&text), &length) || !text) return "(none)";
  return Narrow(text);
}

TEST(VersionResource, EveryWindowsBinaryCarriesTheProjectVersion) {
  const std::string version = SE_TEST_VERSION;
  // Each DWORD packs two 16-bit numbers. Version 1.2.3 gives ms 0x00010002 and ls 0x00030000, so
  // the fourth number must be 0.
  const DWORD ms = (SE_TEST_VERSION_MAJOR << 16) | SE_TEST_VERSION_MINOR;
  const DWORD ls = SE_TEST_VERSION_PATCH << 16;
  for (const Binary &b : kBinaries) {
    SCOPED_TRACE(b.file_name);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(b.path, &ignored);
    // A failed ASSERT leaves the whole test, so the binaries after this one are not looked at.
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(b.path, 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The root path yields the fixed record inside block. Its length is checked before any field
    // is read.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, b.file_type);

    // A missing string comes back as "(none)", which fails the comparisons below with a readable
    // value.
    const std::string file_version = Value(block, L"FileVersion");
    const std::string product_version = Value(block, L"ProductVersion");
    const std::string description = Value(block, L"FileDescription");
    const std::string product = Value(block, L"ProductName");
    const std::string original = Value(block, L"OriginalFilename");
    const std::string copyright = Value(block, L"LegalCopyright");
    EXPECT_EQ(file_version, version);
    EXPECT_EQ(product_version, version);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(description.rfind(b.description, 0), 0u) << description;
    EXPECT_EQ(product, "Ostinel and Corvane");
    EXPECT_EQ(original, b.file_name);
    EXPECT_NE(copyright.find("the Ostinel and Corvane developers"), std::string::npos) << copyright;
    // Splits the packed words back into four numbers for the test log.
    std::printf(
        "%s: %u.%u.%u.%u; FileVersion '%s', ProductVersion '%s', FileDescription '%s', ProductName '%s', "
        "OriginalFilename '%s', LegalCopyright '%s'\n",
        b.file_name, unsigned(fixed->dwFileVersionMS >> 16), unsigned(fixed->dwFileVersionMS & 0xffff),
        unsigned(fixed->dwFileVersionLS >> 16), unsigned(fixed->dwFileVersionLS & 0xffff), file_version.c_str(),
        product_version.c_str(), description.c_str(), product.c_str(), original.c_str(), copyright.c_str());
  }
}

}  // namespace
