// `ctf key`: the commands over the containers.
#include "testsupport.h"

namespace {

using certtest::Sh;

certtest::RunResult Ctf(const std::string& args) { return certtest::Run(Sh(CERT_CTF_PATH) + " " + args); }

class KeyCli : public certtest::HomeTest {
protected:
    std::string F(const std::string& n) { return dir_ / n; }
    certtest::TempDir dir_;
};

TEST_F(KeyCli, NewListExportPasswd) {
    certtest::WriteFile(F("pw"), "first\n");
    certtest::WriteFile(F("pw2"), "second\n");
    auto r = Ctf("key new --container work --alg gost12-512 --paramset B --password-file " + Sh(F("pw")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Ctf("key new --container box --alg gost2001 --spec exchange --machine --no-password");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Ctf("key new --container x --alg rsa --no-password").exitCode, 2);
    EXPECT_EQ(Ctf("key new --container x --alg gost2001 --paramset Q --no-password").exitCode, 3);

    r = Ctf("--json key list");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("\"container\": \"work\""), std::string::npos);
    EXPECT_NE(r.out.find("\"paramset\": \"1.2.643.7.1.2.1.2.2\""), std::string::npos);
    EXPECT_NE(r.out.find("\"password\": true"), std::string::npos);
    EXPECT_EQ(r.out.find("box"), std::string::npos);
    r = Ctf("key list --machine");
    EXPECT_NE(r.out.find("box\texchange\tgost2001\tA\tno password"), std::string::npos) << r.out;

    // Export needs the password, warns, and writes a key openssl can read.
    r = Ctf("key export --container work --out " + Sh(F("k.pem")) + " --password-file " + Sh(F("pw2")));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(certtest::ReadFile(F("k.pem")), "");
    r = Ctf("key export --container work --out " + Sh(F("k.pem")) + " --password-file " + Sh(F("pw")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    EXPECT_EQ(certtest::ReadFile(F("k.pem")).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    r = Ctf("key passwd --container work --password-file " + Sh(F("pw")) + " --new-password-file " + Sh(F("pw2")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Ctf("key export --container work --out " + Sh(F("k2.pem")) + " --password-file " + Sh(F("pw"))).exitCode,
              3);
    r = Ctf("key export --container work --out " + Sh(F("k2.pem")) + " --out-password-file " + Sh(F("pw")) +
            " --password-file " + Sh(F("pw2")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(certtest::ReadFile(F("k2.pem")).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);

    // An encrypted export imports back with its password only.
    EXPECT_EQ(Ctf("key import --container back --no-password --in " + Sh(F("k2.pem"))).exitCode, 3);
    r = Ctf("key import --container back --no-password --in " + Sh(F("k2.pem")) + " --in-password-file " + Sh(F("pw")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Ctf("key list");
    EXPECT_NE(r.out.find("back\tsignature\tgost12-512\tB\tno password"), std::string::npos) << r.out;
}

}  // namespace
