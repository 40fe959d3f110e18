// `ctf key`: the commands over the containers.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "testsupport.h"
#include "cert/oids.h"

namespace {

using certtest::Ctf;
using certtest::Sh;

using certtest::kExitFailure;
using certtest::kExitOk;
using certtest::kExitUsage;

class KeyCli : public certtest::HomeTest {
protected:
    std::string F(const std::string& n) { return dir_ / n; }
    // The password options: a password file, or none for an empty name.
    std::string Pw(const std::string& name) {
        return name.empty() ? std::string(" --no-password") : " --password-file " + Sh(F(name));
    }
    // The private key of a container, as a way to tell one key from another.
    std::string KeyOf(const std::string& container, const std::string& password) {
        auto r = Ctf("key export --out - --container " + container + Pw(password));
        EXPECT_EQ(r.exitCode, kExitOk) << r.err;
        return r.out;
    }
    certtest::TempDir dir_;
};

TEST_F(KeyCli, NewListExportPasswd) {
    certtest::WriteFile(F("pw"), "first\n");
    certtest::WriteFile(F("pw2"), "second\n");
    auto r = Ctf("key new --container work --alg gost12-512 --paramset B" + Pw("pw"));
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    r = Ctf("key new --container box --alg gost2001 --spec exchange --machine --no-password");
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;

    r = Ctf("--json key list");
    ASSERT_EQ(r.exitCode, kExitOk);
    EXPECT_NE(r.out.find("\"container\": \"work\""), std::string::npos);
    EXPECT_NE(r.out.find("\"paramSet\": \"1.2.643.7.1.2.1.2.2\""), std::string::npos);
    EXPECT_NE(r.out.find("\"hasPassword\": true"), std::string::npos);
    EXPECT_EQ(r.out.find("box"), std::string::npos);
    r = Ctf("key list --machine");
    EXPECT_NE(r.out.find("box\texchange\tgost2001\tA\tno password"), std::string::npos) << r.out;

    // Export needs the right password, warns, and writes a key openssl can read.
    r = Ctf("key export --container work --out " + Sh(F("k.pem")) + Pw("pw2"));
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_EQ(r.err.rfind("ctf key export: wrong password for container \"work\"\n", 0), 0u) << r.err;
    EXPECT_EQ(certtest::ReadFile(F("k.pem")), "");
    r = Ctf("key export --container work --out " + Sh(F("k.pem")) + " --no-password");
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_NE(r.err.find("wants its password"), std::string::npos) << r.err;
    r = Ctf("key export --container work --out " + Sh(F("k.pem")) + Pw("pw"));
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    EXPECT_EQ(certtest::ReadFile(F("k.pem")).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    r = Ctf("key passwd --container work" + Pw("pw") + " --new-password-file " + Sh(F("pw2")));
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_EQ(Ctf("key export --container work --out " + Sh(F("k2.pem")) + Pw("pw")).exitCode, kExitUsage);
    r = Ctf("key export --container work --out " + Sh(F("k2.pem")) + " --out-password-file " + Sh(F("pw")) + Pw("pw2"));
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_EQ(certtest::ReadFile(F("k2.pem")).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);

    // An encrypted export imports back with its password only.
    r = Ctf("key import --container back --no-password --in " + Sh(F("k2.pem")));
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_NE(r.err.find("--in-password-file"), std::string::npos) << r.err;
    r = Ctf("key import --container back --no-password --in " + Sh(F("k2.pem")) + " --in-password-file " + Sh(F("pw")));
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    r = Ctf("key list");
    EXPECT_NE(r.out.find("back\tsignature\tgost12-512\tB\tno password"), std::string::npos) << r.out;
}

// --no-password is the one way to ask for none, on either side of passwd.
TEST_F(KeyCli, PasswdTakesNoPasswordOnEitherSide) {
    certtest::WriteFile(F("pw"), "first\n");
    ASSERT_EQ(Ctf("key new --container open --alg gost2001 --no-password").exitCode, kExitOk);
    const std::string key = KeyOf("open", "");
    auto r = Ctf("key passwd --container open --no-password --new-password-file " + Sh(F("pw")));
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_NE(Ctf("key list").out.find("open\tsignature\tgost2001\tA\tpassword"), std::string::npos);
    EXPECT_EQ(Ctf("key export --out - --container open --no-password").exitCode, kExitUsage);
    r = Ctf("key passwd --container open" + Pw("pw") + " --new-no-password");
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_NE(Ctf("key list").out.find("open\tsignature\tgost2001\tA\tno password"), std::string::npos);
    EXPECT_EQ(Ctf("key export --out - --container open --no-password").out, key);
    r = Ctf("key passwd --container open --no-password --new-password-file " + Sh(F("pw")) + " --new-no-password");
    EXPECT_EQ(r.exitCode, kExitUsage);
}

// A key is never replaced without --replace, which names what it would replace.
TEST_F(KeyCli, KeysAreNeverReplacedSilently) {
    certtest::WriteFile(F("pw"), "first\n");
    ASSERT_EQ(Ctf("key new --container c --alg gost12-256" + Pw("pw")).exitCode, kExitOk);
    const std::string first = KeyOf("c", "pw");
    auto again = Ctf("key new --container c --alg gost2001 --no-password");
    EXPECT_EQ(again.exitCode, kExitUsage);
    EXPECT_EQ(
        again.err,
        "ctf key new: container \"c\" already holds a signature key (gost12-256); give --replace to replace it\n");
    EXPECT_EQ(KeyOf("c", "pw"), first);

    // The other spec is a free slot; import is held to the same rule.
    EXPECT_EQ(Ctf("key new --container c --alg gost12-256 --spec exchange" + Pw("pw")).exitCode, kExitOk);
    certtest::WriteFile(F("other.pem"), first);
    ASSERT_EQ(Ctf("key new --container d --alg gost12-256 --no-password").exitCode, kExitOk);
    certtest::WriteFile(F("d.pem"), KeyOf("d", ""));
    auto import = Ctf("key import --container c --in " + Sh(F("d.pem")) + Pw("pw"));
    EXPECT_EQ(import.exitCode, kExitUsage);
    EXPECT_NE(import.err.find("already holds a signature key (gost12-256)"), std::string::npos) << import.err;
    EXPECT_EQ(KeyOf("c", "pw"), first);

    auto replaced = Ctf("key import --replace --container c --in " + Sh(F("d.pem")) + Pw("pw"));
    ASSERT_EQ(replaced.exitCode, kExitOk) << replaced.err;
    EXPECT_EQ(KeyOf("c", "pw"), KeyOf("d", ""));
    ASSERT_EQ(Ctf("key new --replace --container c --alg gost12-256" + Pw("pw")).exitCode, kExitOk);
    EXPECT_NE(KeyOf("c", "pw"), KeyOf("d", ""));
}

// Two processes make one container at once: one wins, the other is told,
// and the key in the container is the winner's.
TEST_F(KeyCli, TwoProcessesRacingForOneContainer) {
    certtest::WriteFile(F("a"), "password a\n");
    certtest::WriteFile(F("b"), "password b\n");
    for (int round = 0; round < 8; ++round) {
        const std::string name = "race" + std::to_string(round);
        certtest::RunResult ra, rb;
        auto make = [&](const char* pw, certtest::RunResult& out) {
            out = Ctf("key new --container " + name + " --alg gost2001" + Pw(pw));
        };
        std::thread ta(make, "a", std::ref(ra)), tb(make, "b", std::ref(rb));
        ta.join();
        tb.join();
        ASSERT_EQ(ra.exitCode + rb.exitCode, kExitUsage) << ra.err << rb.err;
        const certtest::RunResult& loser = ra.exitCode ? ra : rb;
        EXPECT_NE(loser.err.find("already holds a signature key"), std::string::npos) << loser.err;
        const std::string winner = ra.exitCode ? "b" : "a";
        EXPECT_EQ(Ctf("key export --out - --container " + name + Pw(winner)).exitCode, kExitOk)
            << "the winner's key was replaced in round " << round;
    }
    const std::string list = Ctf("key list").out;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 8) << list;
}

// A key set that cannot be read is reported, never shown as an empty one.
TEST_F(KeyCli, AnUnusableHomeIsTheUsersToFix) {
    const std::string file = F("not-a-folder");
    certtest::WriteFile(file, "x");
    const std::string home = "--home " + Sh(file) + " ";
    for (const char* args : {"key list", "key list --machine", "--json key list"}) {
        SCOPED_TRACE(args);
        auto r = Ctf(home + args);
        EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("the home " + file + " cannot hold the "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
    }
    auto made = Ctf(home + "key new --container c --alg gost2001 --no-password");
    EXPECT_EQ(made.exitCode, kExitUsage);
    EXPECT_NE(made.err.find(file), std::string::npos) << made.err;
    EXPECT_EQ(certtest::ReadFile(file), "x");
}

// Runs ctf on a terminal of its own, answering each prompt with a line.
certtest::RunResult OnTerminal(const std::string& args, const std::vector<std::string>& answers) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + Sh(certtest::CtfPath()) + " " + args + " 2>&1").c_str(), nullptr);
        ::_exit(127);
    }
    certtest::RunResult r;
    std::size_t answered = 0;
    char buf[256];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
        // Each prompt ends in ": " once the echo is off.
        if (answered < answers.size() && r.out.size() >= 2 && r.out.compare(r.out.size() - 2, 2, ": ") == 0) {
            const std::string line = answers[answered++] + "\n";
            if (::write(master, line.data(), line.size()) < 0) break;
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        // Still waiting for an answer that will not come.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(KeyCli, ANewPasswordTypedIsAskedTwice) {
    auto differ = OnTerminal("key new --container t --alg gost2001", {"one", "two"});
    EXPECT_EQ(differ.exitCode, kExitUsage) << differ.out;
    EXPECT_NE(differ.out.find("Again: "), std::string::npos) << differ.out;
    EXPECT_NE(differ.out.find("the two passwords typed differ"), std::string::npos) << differ.out;
    EXPECT_EQ(differ.out.find("one"), std::string::npos) << "echoed: " << differ.out;
    auto empty = OnTerminal("key new --container t --alg gost2001", {""});
    EXPECT_EQ(empty.exitCode, kExitUsage) << empty.out;
    EXPECT_NE(empty.out.find("--no-password"), std::string::npos) << empty.out;
    EXPECT_EQ(Ctf("key list").out, "");

    auto same = OnTerminal("key new --container t --alg gost2001", {"typed", "typed"});
    ASSERT_EQ(same.exitCode, kExitOk) << same.out;
    certtest::WriteFile(F("typed"), "typed");
    EXPECT_EQ(Ctf("key export --out - --container t" + Pw("typed")).exitCode, kExitOk);
    // An existing password is asked once.
    auto once = OnTerminal("key export --out " + Sh(F("t.pem")) + " --container t", {"typed"});
    EXPECT_EQ(once.exitCode, kExitOk) << once.out;
    EXPECT_EQ(once.out.find("Again"), std::string::npos) << once.out;
    // No terminal at all: told how to give one.
    auto none = certtest::Run("setsid -w " + Sh(certtest::CtfPath()) + " key new --container u --alg gost2001");
    EXPECT_EQ(none.exitCode, kExitUsage);
    EXPECT_NE(none.err.find("no terminal"), std::string::npos) << none.err;
}

TEST_F(KeyCli, ParameterSetsAreTheRegistrys) {
    // --help lists for each algorithm the sets `ctf oid` shows for it.
    const std::string help = Ctf("key new --help").out;
    for (const char* alg : {"gost2001", "gost12-256", "gost12-512"}) {
        SCOPED_TRACE(alg);
        const std::map<std::string, std::string> oidOf = {{"gost2001", cert::oids::kGostR3410_2001},
                                                          {"gost12-256", cert::oids::kGostR3410_2012_256},
                                                          {"gost12-512", cert::oids::kGostR3410_2012_512}};
        const std::string sets = Ctf("oid " + oidOf.at(alg)).out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(sets, m, std::regex("param sets: (.*)\n")));
        std::istringstream registry(m[1]);
        std::smatch line;
        ASSERT_TRUE(std::regex_search(help, line, std::regex(std::string("  ") + alg + " signature:(.*)\n")));
        std::string listed = line[1];
        std::vector<std::string> helpOids;
        const std::regex inParens("\\(([0-9.]+)\\)");
        for (std::sregex_iterator it(listed.begin(), listed.end(), inParens), end; it != end; ++it)
            helpOids.push_back((*it)[1]);
        std::vector<std::string> registryOids;
        for (std::string o; registry >> o;) registryOids.push_back(o);
        EXPECT_EQ(helpOids, registryOids);

        // Each is taken by name or OID; a key comes out on exactly the set
        // asked, or the command fails saying so: never quietly on another.
        for (const auto& oid : registryOids) {
            const std::string c = std::string(alg) + "-" + oid;
            auto r = Ctf("--json key new --no-password --container " + c + " --alg " + alg + " --paramset " + oid);
            if (r.exitCode == kExitOk) {
                EXPECT_NE(r.out.find("\"paramSet\": \"" + oid + "\""), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.exitCode, kExitFailure) << r.err;
                EXPECT_NE(r.err.find("not on " + oid + " as asked"), std::string::npos) << r.err;
                EXPECT_EQ(Ctf("key list").out.find(c), std::string::npos) << "a key on the wrong set stayed";
            }
        }
    }
    auto wrong = Ctf("key new --no-password --container x --alg gost12-256 --paramset XA");
    EXPECT_EQ(wrong.exitCode, kExitUsage);
    EXPECT_NE(wrong.err.find("one of A, B, C, TCA, TCB, TCC, TCD"), std::string::npos) << wrong.err;
}

}  // namespace
