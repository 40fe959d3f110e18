// `ctf key`: what the tool adds to the provider and the container
// descriptions (tested on their own): options, prompts, exit codes, output.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "cert/ctfuser.h"
#include "cert/oids.h"
#include "cert/vrkscapi.h"
#include "testsupport.h"

namespace {

using certtest::Ctf;
using certtest::kExitCheckFailed;
using certtest::kExitFailure;
using certtest::kExitOk;
using certtest::kExitUsage;
using certtest::Sh;
constexpr auto npos = std::string::npos;

// Runs ctf on a terminal of its own, answering each prompt (": " or "] ")
// with a line.
certtest::RunResult OnTerminal(const std::string& args, const std::vector<std::string>& answers) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + Sh(certtest::CtfPath()) + " " + args + " 2>&1").c_str(), nullptr);
        ::_exit(127);
    }
    certtest::RunResult r;
    std::size_t answered = 0;
    char buf[256];
    for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 10000) > 0;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
        const std::string tail = r.out.substr(r.out.size() - std::min<std::size_t>(2, r.out.size()));
        if (answered < answers.size() && (tail == ": " || tail == "] ")) {
            const std::string line = answers[answered++] + "\n";
            if (::write(master, line.data(), line.size()) < 0) break;
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {  // still waiting for an answer that will not come
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class KeyCli : public certtest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        certtest::WriteFile(F("pw"), "secret\n");
        certtest::WriteFile(F("pw2"), "second\n");
    }
    std::string F(const std::string& n) { return dir_ / n; }
    // The password options: a password file, or none for an empty name.
    std::string Pw(const std::string& name) {
        return name.empty() ? " --no-password" : " --password-file " + Sh(F(name));
    }
    // Runs ctf expecting `code` and `inErr` in what it says.
    certtest::RunResult Expect(int code, const std::string& args, const std::string& inErr = "") {
        auto r = Ctf(args);
        EXPECT_EQ(r.exitCode, code) << args << "\n" << r.err;
        EXPECT_NE(r.err.find(inErr), npos) << args << "\n" << r.err;
        return r;
    }
    // The private key of a container, to tell one key from another.
    std::string KeyOf(const std::string& container, const std::string& password) {
        return Expect(kExitOk, "key export --out - --container " + container + Pw(password)).out;
    }
    std::string List(const std::string& extra = "") { return Expect(kExitOk, "key list" + extra).out; }
    void Damage(const std::string& name) {
        certtest::WriteFile(home_.path() + "/local/Varnok/Containers/" + name + ".key", "VRKC and no more");
    }
    // A self-signed certificate of the container's signature key (password
    // file "pw"); its file.
    std::string SelfSigned(const std::string& name) {
        Expect(kExitOk,
               "cert new --subject CN=" + name + " --container " + name + Pw("pw") + " --out " + Sh(F(name + ".der")));
        return F(name + ".der");
    }
    std::list<CCTFCertContext> Bound(const std::string& name, const std::string& password = "secret") {
        CCTFUser user;
        std::list<CCTFCertContext> list;
        int status = 0;
        if (user.LogInUser(name.c_str(), password, password, nullptr, false, true, false) == 0)
            user.GetCertificateList(list, &status);
        return list;
    }
    certtest::TempDir dir_;
};

TEST_F(KeyCli, NewListExportImportPasswdAndNoSilentReplace) {
    Expect(kExitOk, "key new --container work --alg gost12-512 --paramset B" + Pw("pw"));
    Expect(kExitOk, "key new --container box --alg gost2001 --spec exchange --machine --no-password");
    const std::string json = Expect(kExitOk, "--json key list").out;
    for (const char* part :
         {"\"container\": \"work\"", "\"paramSet\": \"1.2.643.7.1.2.1.2.2\"", "\"hasPassword\": true"})
        EXPECT_NE(json.find(part), npos) << json;
    EXPECT_EQ(json.find("box"), npos);
    EXPECT_NE(List(" --machine").find("box\texchange\tgost2001\tA\tno password"), npos);

    // Export wants the right password, warns, writes nothing on failure.
    const std::string out = " --container work --out " + Sh(F("k.pem"));
    Expect(kExitUsage, "key export" + out + Pw("pw2"), "ctf key export: wrong password for container \"work\"\n");
    Expect(kExitUsage, "key export" + out + " --no-password", "wants its password");
    EXPECT_EQ(certtest::ReadFile(F("k.pem")), "");
    Expect(kExitOk, "key export" + out + Pw("pw"), "warning");
    EXPECT_EQ(certtest::ReadFile(F("k.pem")).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    Expect(kExitOk, "key passwd --container work" + Pw("pw") + " --new-password-file " + Sh(F("pw2")));
    const std::string out2 = " --container work --out " + Sh(F("k2.pem"));
    Expect(kExitUsage, "key export" + out2 + Pw("pw"));
    Expect(kExitOk, "key export" + out2 + " --out-password-file " + Sh(F("pw")) + Pw("pw2"));
    EXPECT_EQ(certtest::ReadFile(F("k2.pem")).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    // An encrypted export imports back with its password only.
    const std::string import = "key import --container back --no-password --in " + Sh(F("k2.pem"));
    Expect(kExitUsage, import, "--in-password-file");
    Expect(kExitOk, import + " --in-password-file " + Sh(F("pw")));
    EXPECT_NE(List().find("back\tsignature\tgost12-512\tB\tno password"), npos);

    // --no-password is the one way to ask for none, on either side of passwd.
    const std::string key = KeyOf("back", "");
    Expect(kExitOk, "key passwd --container back --no-password --new-password-file " + Sh(F("pw")));
    EXPECT_NE(List().find("back\tsignature\tgost12-512\tB\tpassword"), npos);
    Expect(kExitUsage, "key export --out - --container back --no-password");
    Expect(kExitOk, "key passwd --container back" + Pw("pw") + " --new-no-password");
    EXPECT_EQ(KeyOf("back", ""), key);
    Expect(kExitUsage,
           "key passwd --container back --no-password --new-password-file " + Sh(F("pw")) + " --new-no-password");

    // A key is never replaced without --replace, which names what it would
    // replace; the other spec is a free slot; import keeps the same rule.
    Expect(kExitUsage, "key new --container back --alg gost2001 --no-password",
           "ctf key new: container \"back\" already holds a signature key (gost12-512); give --replace to replace "
           "it\n");
    Expect(kExitOk, "key new --container back --alg gost12-512 --spec exchange --no-password");
    Expect(kExitOk, "key new --container other --alg gost12-256 --no-password");
    certtest::WriteFile(F("other.pem"), KeyOf("other", ""));
    Expect(kExitUsage, "key import --container back --no-password --in " + Sh(F("other.pem")),
           "already holds a signature key (gost12-512)");
    EXPECT_EQ(KeyOf("back", ""), key);
    Expect(kExitOk, "key import --replace --container back --no-password --in " + Sh(F("other.pem")));
    EXPECT_EQ(KeyOf("back", ""), KeyOf("other", ""));
    Expect(kExitOk, "key new --replace --container back --alg gost12-256 --no-password");
    EXPECT_NE(KeyOf("back", ""), KeyOf("other", ""));
}

// Two processes make one container at once: one wins, the other is told,
// and the key in the container is the winner's.
TEST_F(KeyCli, TwoProcessesRacingForOneContainer) {
    for (int round = 0; round < 8; ++round) {
        const std::string name = "race" + std::to_string(round);
        certtest::RunResult ra, rb;
        auto make = [&](const char* pw, certtest::RunResult& out) {
            out = Ctf("key new --container " + name + " --alg gost2001" + Pw(pw));
        };
        std::thread ta(make, "pw", std::ref(ra)), tb(make, "pw2", std::ref(rb));
        ta.join();
        tb.join();
        ASSERT_EQ(ra.exitCode + rb.exitCode, kExitUsage) << ra.err << rb.err;
        EXPECT_NE((ra.exitCode ? ra : rb).err.find("already holds a signature key"), npos);
        EXPECT_EQ(Ctf("key export --out - --container " + name + Pw(ra.exitCode ? "pw2" : "pw")).exitCode, kExitOk)
            << "the winner's key was replaced in round " << round;
    }
    const std::string list = List();
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 8) << list;
}

// A key set that cannot be read is the user's to fix, never shown as empty.
TEST_F(KeyCli, AnUnusableHomeIsTheUsersToFix) {
    const std::string file = F("not-a-folder");
    certtest::WriteFile(file, "x");
    const std::string home = "--home " + Sh(file) + " ";
    for (const char* args : {"key list", "key list --machine", "--json key list"}) {
        auto r = Expect(kExitUsage, home + args, "the home " + file + " cannot hold the ");
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("not a folder"), npos) << r.err;
    }
    Expect(kExitUsage, home + "key new --container c --alg gost2001 --no-password", file);
    EXPECT_EQ(certtest::ReadFile(file), "x");
}

TEST_F(KeyCli, PasswordsAndConfirmationsAtATerminal) {
    const std::string made = "key new --container t --alg gost2001";
    auto differ = OnTerminal(made, {"one", "two"});
    EXPECT_EQ(differ.exitCode, kExitUsage) << differ.out;
    EXPECT_NE(differ.out.find("Again: "), npos) << differ.out;
    EXPECT_NE(differ.out.find("the two passwords typed differ"), npos) << differ.out;
    EXPECT_EQ(differ.out.find("one"), npos) << "echoed: " << differ.out;
    auto empty = OnTerminal(made, {""});
    EXPECT_EQ(empty.exitCode, kExitUsage) << empty.out;
    EXPECT_NE(empty.out.find("--no-password"), npos) << empty.out;
    EXPECT_EQ(List(), "");
    ASSERT_EQ(OnTerminal(made, {"typed", "typed"}).exitCode, kExitOk);
    // An existing password is asked once.
    auto once = OnTerminal("key export --out " + Sh(F("t.pem")) + " --container t", {"typed"});
    EXPECT_EQ(once.exitCode, kExitOk) << once.out;
    EXPECT_EQ(once.out.find("Again"), npos) << once.out;
    // No terminal at all: told how to give one.
    auto none = certtest::Run("setsid -w " + Sh(certtest::CtfPath()) + " key new --container u --alg gost2001");
    EXPECT_EQ(none.exitCode, kExitUsage);
    EXPECT_NE(none.err.find("no terminal"), npos) << none.err;

    // Deleting asks at a terminal (anything but yes keeps it: exit 1), or
    // wants --yes.
    Expect(kExitOk, "key new --container keep --alg gost12-256" + Pw("pw"));
    CSPAddContainer("t");
    CSPAddContainer("keep");
    Expect(kExitUsage, "key delete --container keep", "give --yes");
    auto no = OnTerminal("key delete --container keep", {"n"});
    EXPECT_EQ(no.exitCode, kExitCheckFailed) << no.out;
    EXPECT_NE(no.out.find("Delete container \"keep\" and its 1 key?"), npos) << no.out;
    EXPECT_EQ(OnTerminal("key delete --container t", {"YES"}).exitCode, kExitOk);
    const auto listed = CSPGetContanerList();
    EXPECT_EQ(std::vector<CTOOString>(listed.begin(), listed.end()), std::vector<CTOOString>{"keep"});
    EXPECT_EQ(List().find("t\tsignature"), npos);
    EXPECT_EQ(Expect(kExitOk, "--json key delete --container keep --yes").out,
              "{\"container\": \"keep\", \"machine\": false, \"keys\": 1, \"deleted\": true}\n");
    // Missing: the user's mistake; damaged: the system's.
    Expect(kExitUsage, "key delete --container keep --yes", "no container \"keep\"\n0x80090016");
    Damage("broken");
    Expect(kExitUsage, "key delete --container broken --yes --machine");
    Expect(kExitFailure, "key delete --container broken --yes", "container \"broken\" cannot be read\n0x");
}

TEST_F(KeyCli, ParameterSetsAreTheRegistrys) {
    const std::string help = Ctf("key new --help").out;
    const std::pair<const char*, const char*> algs[] = {{"gost2001", cert::oids::kGostR3410_2001},
                                                        {"gost12-256", cert::oids::kGostR3410_2012_256},
                                                        {"gost12-512", cert::oids::kGostR3410_2012_512}};
    for (const auto& [alg, algOid] : algs) {
        SCOPED_TRACE(alg);
        std::smatch m;
        const std::string sets = Ctf(std::string("oid ") + algOid).out;
        ASSERT_TRUE(std::regex_search(sets, m, std::regex("param sets: (.*)\n")));
        std::istringstream registry(m[1]);
        std::string listed, line = help.substr(help.find(std::string("  ") + alg + " signature:"));
        line = line.substr(0, line.find('\n'));
        // --help lists the sets `ctf oid` shows; each is taken, and a key
        // comes out on exactly the set asked, or the command fails saying so.
        for (std::string oid; registry >> oid;) {
            listed += " (" + oid + ")";
            const std::string c = std::string(alg) + "-" + oid;
            auto r = Ctf("--json key new --no-password --container " + c + " --alg " + alg + " --paramset " + oid);
            if (r.exitCode == kExitOk) {
                EXPECT_NE(r.out.find("\"paramSet\": \"" + oid + "\""), npos) << r.out;
            } else {
                EXPECT_EQ(r.exitCode, kExitFailure) << r.err;
                EXPECT_NE(r.err.find("not on " + oid + " as asked"), npos) << r.err;
                EXPECT_EQ(List().find(c), npos) << "a key on the wrong set stayed";
            }
        }
        EXPECT_EQ(std::regex_replace(line, std::regex(" [^ ]+ \\("), " ("),
                  std::string("  ") + alg + " signature:" + listed);
    }
    Expect(kExitUsage, "key new --no-password --container x --alg gost12-256 --paramset XA",
           "one of A, B, C, TCA, TCB, TCC, TCD");
}

TEST_F(KeyCli, ListShowsEachKeysCertificateAndGoesPastDamage) {
    Expect(kExitOk, "key new --alg gost12-256 --container bound" + Pw("pw"));
    Expect(kExitOk, "key new --alg gost12-256 --container bound --spec exchange --no-password");
    Expect(kExitOk, "key new --alg gost12-256 --container plain --no-password");
    Expect(kExitOk, "key set-cert --container bound" + Pw("pw") + " " + Sh(SelfSigned("bound")));
    Damage("broken");
    auto field = [&](const std::string& option) {
        std::string v = certtest::Run("openssl x509 -inform DER -noout " + option + " -in " + Sh(F("bound.der"))).out;
        v = v.substr(v.find('=') + 1);
        std::erase(v, ':');
        std::erase(v, '\n');
        return v;
    };
    const std::string serial = field("-serial"), sha1 = field("-fingerprint -sha1");
    ASSERT_EQ(sha1.size(), 40u);

    const std::string text = List();
    for (const std::string& part :
         {"bound\tsignature\tgost12-256\tA\tpassword\tcertificate\n  subject: CN=bound\n  issuer:  CN=bound\n  "
          "serial:  " +
              serial + "\n  valid:   ",
          "  sha1:    " + sha1 + "\n", std::string("bound\texchange\tgost12-256\tA\tno password\n"),
          std::string("broken\tdamaged\t0x"), std::string("plain\tsignature\tgost12-256\tA\tno password\n")})
        EXPECT_NE(text.find(part), npos) << part << "\n" << text;
    const std::string json = Expect(kExitOk, "--json key list").out;
    std::string why;
    EXPECT_TRUE(certtest::ParseJson(json, &why)) << why << json;
    for (const std::string& part :
         {"\"certificate\": {\"subject\": \"CN=bound\", \"issuer\": \"CN=bound\", \"serial\": \"" + serial +
              "\", \"notBefore\": \"",
          "\"sha1\": \"" + sha1 + "\"}",
          std::string("\"container\": \"broken\", \"machine\": false, \"damaged\": true, \"status\": "),
          std::string("\"container\": \"plain\""), std::string("\"certificate\": null")})
        EXPECT_NE(json.find(part), npos) << part << "\n" << json;
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 1 + 4);  // a certificate, four rows
    EXPECT_EQ(List(" --machine"), "");
}

TEST_F(KeyCli, ExportPublicNeedsNoPassword) {
    Expect(kExitOk, "key new --alg gost12-256 --container sealed" + Pw("pw"));
    // Standard input is no terminal: a password wanted would fail the run.
    auto r = Expect(kExitOk, "key export --public --container sealed --out -");
    EXPECT_EQ(r.out.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    Expect(kExitOk, "key export --public --container sealed --spec signature --out " + Sh(F("pub.pem")));
    EXPECT_EQ(certtest::ReadFile(F("pub.pem")), r.out);
    Expect(kExitUsage, "key export --public --container sealed --spec exchange --out -", "holds no such key");
    Expect(kExitUsage, "key export --public --container sealed --out - --out-password-file " + Sh(F("pw")));
    Expect(kExitUsage, "key export --public --container nosuch --out -", "no container \"nosuch\"\n0x80090016");
    Damage("broken");
    EXPECT_EQ(Expect(kExitFailure, "key export --public --container broken --out -").out, "");
}

TEST_F(KeyCli, SetCertBindsTheRightCertificateAndRefusesOthers) {
    Expect(kExitOk, "key new --container alice --alg gost12-256" + Pw("pw"));
    Expect(kExitOk, "key new --container bob --alg gost2001" + Pw("pw"));
    const std::string mine = SelfSigned("alice"), theirs = SelfSigned("bob");
    const std::string setCert = "key set-cert --container alice" + Pw("pw") + " ";
    Expect(kExitOk, setCert + Sh(mine));
    ASSERT_EQ(Bound("alice").size(), 1u);
    const IdentObj first = Bound("alice").front().GetEncoded();

    // Another key's certificate: exit 1 with the status and its place.
    auto r = Expect(kExitCheckFailed, "--json " + setCert + Sh(theirs), "\"code\": 32");
    EXPECT_NE(r.err.find("CCTFUser::GetUserKey "), npos) << r.err;
    // No certificate at all, a cut one, a private key: exit 2.
    certtest::WriteFile(F("garbage.der"), "not a certificate at all");
    const std::string der = certtest::ReadFile(mine);
    certtest::WriteFile(F("cut.der"), der.substr(0, der.size() / 2));
    certtest::WriteFile(F("key.pem"), KeyOf("bob", "pw"));
    for (const char* f : {"garbage.der", "cut.der", "key.pem"}) Expect(kExitUsage, setCert + Sh(F(f)));
    ASSERT_EQ(Bound("alice").size(), 1u);
    EXPECT_EQ(Bound("alice").front().GetEncoded(), first);

    Expect(kExitUsage, "key set-cert --container alice" + Pw("pw2") + " " + Sh(mine), "wrong password");
    Expect(kExitUsage, "key set-cert --container alice --no-password " + Sh(mine), "wants its password");
    Expect(kExitUsage, "key set-cert --container nobody" + Pw("pw") + " " + Sh(mine), "no container");
    Damage("alice");
    Expect(kExitFailure, setCert + Sh(mine));
}

TEST_F(KeyCli, CopyKeepsOrChangesThePasswordAndRefusesAnExistingDestination) {
    Expect(kExitOk, "key new --container src --alg gost12-256" + Pw("pw"));
    Expect(kExitOk, "key set-cert --container src" + Pw("pw") + " " + Sh(SelfSigned("src")));
    EXPECT_TRUE(certtest::ParseJson(Expect(kExitOk, "--json key copy --container src --to same" + Pw("pw")).out));
    ASSERT_EQ(Bound("same").size(), 1u);
    EXPECT_EQ(Bound("same").front().GetEncoded(), Bound("src").front().GetEncoded());
    Expect(kExitOk, "key copy --container src --to fresh" + Pw("pw") + " --new-password-file " + Sh(F("pw2")));
    EXPECT_EQ(Bound("fresh", "second").size(), 1u);
    EXPECT_TRUE(Bound("fresh", "secret").empty());

    // An existing destination is left as it was; a wrong password or a
    // missing source leave no copy behind.
    Expect(kExitUsage, "key copy --container src --to fresh" + Pw("pw"), "exists");
    EXPECT_EQ(Bound("fresh", "second").size(), 1u);
    Expect(kExitUsage, "key copy --container src --to none" + Pw("pw2"));
    Expect(kExitUsage, "key copy --container ghost --to none" + Pw("pw"));
    EXPECT_EQ(List().find("none"), npos);
}

}  // namespace
