// What ctf reads of keys and passwords leaves nothing in freed memory, on
// the paths that succeed and on those that fail half-way. Every block
// handed back to the C library while a secret is read is searched for it.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "io.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define CERT_TEST_OWN_FREE 0  // the sanitizer owns the allocator
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CERT_TEST_OWN_FREE 0
#endif
#endif
#ifndef CERT_TEST_OWN_FREE
#define CERT_TEST_OWN_FREE 1
#endif

namespace {
std::atomic<bool> g_searching{false};
std::string g_needles[2];
std::atomic<int> g_blocksWithSecret{0};

[[maybe_unused]] void Inspect(void* p) {
    if (!p || !g_searching.load(std::memory_order_relaxed)) return;
    const std::size_t n = ::malloc_usable_size(p);
    for (const auto& s : g_needles)
        if (!s.empty() && ::memmem(p, n, s.data(), s.size())) ++g_blocksWithSecret;
}
}  // namespace

#if CERT_TEST_OWN_FREE
// Every free of the process, also the one inside realloc, passes here: the
// tool's buffers come from operator new (which frees with free) and from
// the library's IdentObj (malloc, realloc, free).
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void free(void* p) {
    Inspect(p);
    __libc_free(p);
}

void* realloc(void* p, std::size_t n) {
    if (!p || !g_searching) return __libc_realloc(p, n);
    void* q = __libc_malloc(n ? n : 1);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(n, ::malloc_usable_size(p)));
    free(p);
    return q;
}
}
#endif

namespace {

// DER of `tag` with `content`, in the shortest length form.
std::string Der(char tag, const std::string& content) {
    std::string len;
    for (std::size_t n = content.size(); n; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
    if (content.size() < 0x80) return std::string(1, tag) + static_cast<char>(content.size()) + content;
    return std::string(1, tag) + static_cast<char>(0x80 | len.size()) + len + content;
}

class CtfSecretInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CERT_TEST_OWN_FREE) GTEST_SKIP() << "the sanitizer replaces the allocator";
    }
    void TearDown() override { g_searching = false; }

    // Freed blocks that held `secret` (or `alsoSecret`) while `read` ran.
    template <class F>
    int BlocksWithSecret(const std::string& secret, const std::string& alsoSecret, F&& read) {
        g_needles[0] = secret;
        g_needles[1] = alsoSecret;
        g_blocksWithSecret = 0;
        g_searching = true;
        read();
        g_searching = false;
        return g_blocksWithSecret;
    }
    certtest::TempDir dir_;
};

TEST_F(CtfSecretInput, KeysAndPasswordsLeaveNothingBehind) {
    const std::string scalar = "private scalar of this test, 32b";
    // A key file large enough that a stream of it grows its buffer twice.
    const std::string der = Der(0x30, Der(0x04, scalar) + Der(0x04, std::string(9000, 'p')));
    const std::string base64 = TOO::Base64Encode(der.data(), der.size(), 64);
    const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + base64 + "-----END PRIVATE KEY-----\n";
    const std::string inBase64 = base64.substr(8, 24);  // lies over the scalar
    certtest::WriteFile(dir_ / "key.pem", pem);
    certtest::WriteFile(dir_ / "key.der", der);
    certtest::WriteFile(dir_ / "broken.pem", pem.substr(0, pem.find("-----END")));
    certtest::WriteFile(dir_ / "pw", scalar + "\r\n");

    for (const char* name : {"key.pem", "key.der", "pipe"}) {
        SCOPED_TRACE(name);
        int p[2] = {-1, -1};
        std::string path = dir_ / name;
        if (std::string(name) == "pipe") {
            // A stream: no size known, the buffer doubles as it fills.
            ASSERT_EQ(0, ::pipe(p));
            ASSERT_EQ(static_cast<ssize_t>(pem.size()), ::write(p[1], pem.data(), pem.size()));
            ::close(p[1]);
            path = "/proc/self/fd/" + std::to_string(p[0]);
        }
        bool read = false;
        EXPECT_EQ(0, BlocksWithSecret(scalar, inBase64, [&] {
                      const ctf::EncodedSecret key = ctf::ReadEncodedSecret(path);
                      read = key.bytes.text().find(scalar) != std::string_view::npos;
                  }));
        EXPECT_TRUE(read);
        if (p[0] >= 0) ::close(p[0]);
    }
    EXPECT_EQ(0, BlocksWithSecret(scalar, inBase64,
                                  [&] { EXPECT_THROW(ctf::ReadEncodedSecret(dir_ / "broken.pem"), ctf::UsageError); }));
    EXPECT_EQ(0, BlocksWithSecret(scalar, "", [&] {
                  const cert::Secret pw = ctf::ReadPasswordFile(dir_ / "pw");
                  EXPECT_EQ(pw.text(), scalar);
              }));
    // The search sees what it looks for: a key read into a string and freed.
    EXPECT_GT(BlocksWithSecret(scalar, "", [&] { (void)certtest::ReadFile(dir_ / "key.der"); }), 0);
}

}  // namespace
