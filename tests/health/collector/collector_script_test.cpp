#include "health/collector/collector_script.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "health/collector/collector_output.h"
#include "ssh/system_command_runner.h"
#include "support/shell_commands.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/json_reader.h"

namespace corvane {
namespace {

using corvane::testing::can_use_mount_namespaces;
using corvane::testing::read_file;
using corvane::testing::run_command;
using corvane::testing::TempDir;
using corvane::testing::write_executable;
using corvane::testing::write_file;

Json envelope_of(const std::string& output) {
  const std::size_t start = output.find("{\"schema\"");
  EXPECT_NE(start, std::string::npos) << output.substr(0, 300);
  if (start == std::string::npos) return Json();
  // The script's own output is one document and a newline, nothing else.
  EXPECT_TRUE(output.ends_with("}}\n"));
  const auto document = parse_json_strict(std::string_view(output).substr(start));
  EXPECT_TRUE(document) << document.error().to_string();
  return document ? *document : Json();
}

std::string section_out(const Json& envelope, const std::string& name) {
  return envelope["sections"][name]["out"].get<std::string>();
}

// A systemctl that answers from a fixed table, as a server with a few watched units would.
std::string stand_in_systemctl(const std::filesystem::path& show_log) {
  return "#!/bin/sh\n"
         "case \"$1\" in\n"
         "list-unit-files) printf '%s\\n' 'nginx.service enabled enabled' 'php8.3-fpm.service enabled enabled' "
         "'ssh.service enabled enabled' 'postgresql@.service disabled enabled' 'redis-server.service masked enabled' "
         "'nginx.service enabled enabled' ;;\n"
         "list-units) printf '%s\\n' 'mysql.service loaded failed failed MySQL Server' "
         "'nginx.service loaded active running nginx' 'postgresql@16-main.service loaded active running PG' ;;\n"
         "show)\n"
         "  printf '%s\\n' \"$@\" > '" +
         show_log.string() +
         "'\n"
         "  first=1\n"
         "  for unit in \"$@\"; do\n"
         "    case $unit in show | -*) continue ;; esac\n"
         "    [ $first = 1 ] || echo\n"
         "    first=0\n"
         "    case $unit in\n"
         "    mysql.service) printf "
         "'Id=%s\\nLoadState=loaded\\nActiveState=failed\\nSubState=failed\\nUnitFileState=enabled\\n' $unit ;;\n"
         "    redis-server.service) printf "
         "'Id=%s\\nLoadState=masked\\nActiveState=inactive\\nSubState=dead\\nUnitFileState=masked\\n' $unit ;;\n"
         "    *) printf 'Id=%s\\nLoadState=loaded\\nActiveState=active\\nSubState=running\\nUnitFileState=enabled\\n' "
         "$unit ;;\n"
         "    esac\n"
         "  done ;;\n"
         "*) exit 1 ;;\n"
         "esac\n";
}

class CollectorScript : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir_ / "collector.sh";
    write_file(script_, std::string(collector_script()));
  }

  // Runs the collector with its text on standard input, as `ssh ... sh -s` does, after `setup`
  // in a private mount and host-name namespace.
  std::string run_in_namespace(const std::string& name, const std::string& setup, const std::string& shell = "sh") {
    const auto runner = dir_ / ("run-" + name + ".sh");
    write_file(runner, "set -e\n" + setup + "\nexec " + shell + " -s < '" + script_.string() + "'\n");
    return run_command("unshare -mu sh '" + runner.string() + "'");
  }

  TempDir dir_;
  std::filesystem::path script_;
};

TEST_F(CollectorScript, FixedTextAndEnvironment) {
  const std::string_view script = collector_script();
  EXPECT_TRUE(script.starts_with("# Corvane — read-only diagnostics collector, version 1.\n"));
  EXPECT_TRUE(script.ends_with("printf '}}\\n'\n"));
  EXPECT_NE(script.find("\nLC_ALL=C\nexport LC_ALL\n"), std::string_view::npos);
  EXPECT_NE(script.find("\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\n"),
            std::string_view::npos);
  EXPECT_NE(script.find(R"(printf '{"schema":"cvn.collector","version":1,"sections":{')"), std::string_view::npos);
}

TEST_F(CollectorScript, HostFactsMatchThisMachine) {
  double uptime_before = 0;
  std::istringstream(read_file("/proc/uptime")) >> uptime_before;
  const std::string output = run_command("sh -s < '" + script_.string() + "'");
  const Json envelope = envelope_of(output);
  ASSERT_TRUE(envelope.is_object());
  EXPECT_EQ(envelope["sections"].size(), 14u);

  const auto report = parse_collector_output(output);
  ASSERT_TRUE(report) << collector_error_text(report.error());

  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(report->host.hostname, names.nodename);
  EXPECT_EQ(report->host.kernel, names.release);
  ASSERT_TRUE(report->cpu);
  EXPECT_EQ(report->cpu->logical_cpus, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  ASSERT_TRUE(report->cpu->utilization_percent);
  EXPECT_GE(*report->cpu->utilization_percent, 0.0);
  EXPECT_LE(*report->cpu->utilization_percent, 100.0);
  EXPECT_EQ(report->cpu->sample_ms, 1000u);
  ASSERT_TRUE(report->cpu->load1);

  // /etc/os-release, /proc/meminfo and /proc/uptime read directly.
  const std::string os_release = read_file("/etc/os-release");
  ASSERT_TRUE(report->host.os_id);
  EXPECT_NE(os_release.find("\nID=" + *report->host.os_id + "\n"), std::string::npos);
  std::istringstream meminfo(read_file("/proc/meminfo"));
  std::string key;
  std::uint64_t mem_total_kb = 0;
  meminfo >> key >> mem_total_kb;
  ASSERT_EQ(key, "MemTotal:");
  ASSERT_TRUE(report->memory);
  EXPECT_EQ(report->memory->total, mem_total_kb * 1024);
  EXPECT_TRUE(report->memory->uses_mem_available);
  double uptime_now = 0;
  std::istringstream(read_file("/proc/uptime")) >> uptime_now;
  ASSERT_TRUE(report->host.uptime_seconds);
  // Read by the script between the two readings here, and kept in whole seconds.
  EXPECT_GE(*report->host.uptime_seconds, static_cast<std::uint64_t>(uptime_before));
  EXPECT_LE(*report->host.uptime_seconds, static_cast<std::uint64_t>(uptime_now));
  ASSERT_TRUE(report->host.boot_time);
  ASSERT_TRUE(report->host.remote_time_utc);
  EXPECT_TRUE(report->host.remote_time_utc->ends_with("Z"));
  EXPECT_EQ(report->host.remote_time_utc->size(), 20u);

  struct statvfs root_fs{};
  ASSERT_EQ(::statvfs("/", &root_fs), 0);
  ASSERT_TRUE(report->root);
  EXPECT_EQ(report->root->total, static_cast<std::uint64_t>(root_fs.f_blocks) * root_fs.f_frsize);
  EXPECT_EQ(report->root->inodes_total, static_cast<std::uint64_t>(root_fs.f_files));
  ASSERT_FALSE(report->filesystems.empty());
  EXPECT_EQ(report->filesystems.front().mount_point, "/");
  ASSERT_TRUE(report->processes);
  EXPECT_GT(report->processes->total.value_or(0), 1u);
  // systemd is not running here: either systemctl is missing or it fails.
  for (const auto& error : report->metric_errors) EXPECT_EQ(error.metric, "services") << error.message;
}

TEST_F(CollectorScript, SameValidOutputUnderEveryShellAndAwk) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  // Text that needs every escape: tab, double quote, backslash, a carriage return and a control
  // byte (both dropped), a DEL byte and UTF-8 (both kept).
  const auto os_release = dir_ / "os-release";
  write_file(os_release, "PRETTY_NAME=\"Tab\there \\\"q\\\" back\\slash\"\r\nID=te'st\x01\x7f\xC3\xA9\nVERSION_ID=1\n");
  const auto big = dir_ / "loadavg";
  write_file(big, std::string(300000, 'a'));
  const auto show_log = dir_ / "show-args";
  const auto systemctl = dir_ / "systemctl";
  write_executable(systemctl, stand_in_systemctl(show_log));
  std::filesystem::create_directories(dir_ / "src");
  std::filesystem::create_directories(dir_ / "data dir");
  const std::string setup = "mount --bind '" + os_release.string() + "' /etc/os-release\n" + "mount --bind '" +
                            big.string() + "' /proc/loadavg\n" + "mount --bind '" + systemctl.string() +
                            "' /usr/bin/systemctl\n" + "mount --bind '" + (dir_ / "src").string() + "' '" +
                            (dir_ / "data dir").string() + "'\n" +
                            "printf '%s' 'we\"b\\x\tt' > /proc/sys/kernel/hostname\n";

  struct Variant {
    std::string shell, awk;
  };
  const std::vector<Variant> variants = {{"sh", "mawk"},         {"sh", "gawk"},         {"sh", "busybox"},
                                         {"busybox sh", "mawk"}, {"busybox sh", "gawk"}, {"busybox sh", "busybox"}};
  std::optional<Json> first;
  // One run at a time: side by side they would take each other's CPU, and a probe of one could run
  // out the collector's own time limit.
  for (const auto& v : variants) {
    SCOPED_TRACE(v.shell + " with " + v.awk);
    // /usr/bin/awk resolves to one file, so binding over it swaps the awk for every use.
    const std::string name = (v.shell == "sh" ? "dash-" : "busybox-") + v.awk;
    const std::string output =
        run_in_namespace(name, setup + "mount --bind /usr/bin/" + v.awk + " /usr/bin/awk\n", v.shell);
    const Json envelope = envelope_of(output);
    ASSERT_TRUE(envelope.is_object());
    ASSERT_EQ(envelope["sections"].size(), 14u);
    for (const auto& [name, section] : envelope["sections"].items()) {
      EXPECT_TRUE(section["rc"].is_number_integer()) << name;
      EXPECT_EQ(section.size(), 2u) << name;
    }
    EXPECT_EQ(section_out(envelope, "os_release"),
              "PRETTY_NAME=\"Tab\there \\\"q\\\" back\\slash\"\nID=te'st\x7f\xC3\xA9\nVERSION_ID=1");
    EXPECT_EQ(section_out(envelope, "hostname"), "we\"b\\x\tt");
    // Output beyond 256 KiB is cut before escaping.
    EXPECT_EQ(section_out(envelope, "loadavg"), std::string(262144, 'a'));

    const std::string fsstat = section_out(envelope, "fsstat");
    const std::string raw_data_dir = (dir_ / "data").string() + "\\040dir";
    EXPECT_NE(section_out(envelope, "mounts").find(raw_data_dir + " "), std::string::npos);
    EXPECT_NE(fsstat.find(raw_data_dir + "\t"), std::string::npos) << fsstat;
    EXPECT_EQ(fsstat.find("os-release"), std::string::npos) << "a bind mount of a single file is no filesystem";
    EXPECT_EQ(envelope["sections"]["services"]["rc"], 0);

    const auto report = parse_collector_output(output);
    ASSERT_TRUE(report) << collector_error_text(report.error());
    EXPECT_EQ(report->host.os_pretty_name, "Tab\there \\\"q\\\" back\\slash");
    ASSERT_TRUE(report->services);
    std::vector<std::string> described;
    for (const auto& s : *report->services)
      described.push_back(s.unit + " " + std::string(service_state_word(s.state)));
    EXPECT_EQ(described,
              (std::vector<std::string>{"mysql.service failed", "nginx.service running", "php8.3-fpm.service running",
                                        "postgresql@16-main.service running", "redis-server.service stopped"}));
    ASSERT_TRUE(report->processes);
    EXPECT_GT(report->processes->total.value_or(0), 0u);

    if (!first) {
      first = envelope;
    } else {
      for (const auto* name : {"hostname", "kernel", "os_release", "nproc", "loadavg", "services"}) {
        EXPECT_EQ(section_out(envelope, name), section_out(*first, name)) << name;
      }
    }
  }
  // The watched units reach systemctl show sorted, once each, after "--".
  EXPECT_EQ(read_file(show_log),
            "show\n--no-pager\n--property=Id,LoadState,ActiveState,SubState,UnitFileState\n--\nmysql.service\n"
            "nginx.service\nphp8.3-fpm.service\npostgresql@16-main.service\nredis-server.service\n");
}

TEST_F(CollectorScript, ProbesNeverReadTheScriptFromStandardInput) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  // A probe that drains its standard input would swallow the rest of the script. bash (the sh
  // of some servers) leaves standard input just after each command it has read, so there the
  // loss is certain; dash reads ahead and hides it.
  const auto greedy = dir_ / "uname";
  write_executable(greedy, "#!/bin/sh\ncat >/dev/null\necho greedy\n");
  for (const std::string shell : {"sh", "bash"}) {
    SCOPED_TRACE(shell);
    const std::string output =
        run_in_namespace("greedy-" + shell, "mount --bind '" + greedy.string() + "' /usr/bin/uname", shell);
    const Json envelope = envelope_of(output);
    ASSERT_TRUE(envelope.is_object());
    EXPECT_EQ(envelope["sections"].size(), 14u);
    EXPECT_EQ(section_out(envelope, "hostname"), "greedy");
    EXPECT_EQ(section_out(envelope, "kernel"), "greedy");
  }
}

TEST_F(CollectorScript, MissingToolsFilesAndHungFilesystems) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  // No systemctl (nothing executable under that name), no /etc/os-release (an empty /etc, but
  // for the awk that Debian finds through /etc/alternatives), a stat that hangs.
  const auto hung_stat = dir_ / "stat";
  const auto hung_pid = dir_ / "stat-pid";
  write_executable(hung_stat, "#!/bin/sh\n" + testing::shell_write_marker("$$", hung_pid) + "\nexec sleep 600\n");
  const auto started = std::chrono::steady_clock::now();
  const std::string output =
      run_in_namespace("missing",
                       "mount --bind /dev/null /usr/bin/systemctl\nmount -t tmpfs none /etc\nmkdir /etc/alternatives\n"
                       "ln -s /usr/bin/mawk /etc/alternatives/awk\nmount --bind '" +
                           hung_stat.string() + "' /usr/bin/stat");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const Json envelope = envelope_of(output);
  ASSERT_TRUE(envelope.is_object());
  EXPECT_EQ(envelope["sections"]["services"], (Json{{"rc", 127}, {"out", ""}}));
  EXPECT_EQ(envelope["sections"]["os_release"], (Json{{"rc", 2}, {"out", ""}}));
  // The hung stat was asked about the one filesystem here and cut off: the filesystem is left
  // out, and its process is gone. Had it been left to end by itself, it would have printed
  // nothing after ten minutes and the filesystem would be listed without numbers.
  EXPECT_EQ(envelope["sections"]["fsstat"], (Json{{"rc", 0}, {"out", ""}}));
  ASSERT_TRUE(std::filesystem::exists(hung_pid));
  const pid_t hung = static_cast<pid_t>(std::stol(read_file(hung_pid)));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(hung); }));
  EXPECT_LT(elapsed, testing::kHangLimit);

  const auto report = parse_collector_output(output);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->services);
  EXPECT_FALSE(report->root);
  std::vector<std::string> errors;
  for (const auto& e : report->metric_errors) errors.push_back(e.metric + ": " + e.message);
  EXPECT_EQ(errors, (std::vector<std::string>{"os_release: probe exited with status 2", "fsstat: no data returned",
                                              "services: systemctl not available on this host"}));
}

// The collector as a health check sends it: ssh with the remote words "sh" and "-s" and the
// script on standard input, through the program's own command runner.
CommandOutput run_over_ssh(const testing::SshdFixture& sshd) {
  const auto args = sshd.ssh_args(sshd.known_hosts_file(), {"sh", "-s"});
  return SystemCommandRunner().run({"/usr/bin/ssh", args, std::string(collector_script()), testing::kHangLimit}, {});
}

TEST(CollectorOverSsh, RealServerGivesAReport) {
  const testing::SshdFixture sshd;
  const CommandOutput output = run_over_ssh(sshd);
  ASSERT_EQ(output.exit_code, 0) << output.stderr << sshd.log();
  const auto report = parse_collector_output(output.stdout);
  ASSERT_TRUE(report) << collector_error_text(report.error()) << output.stdout.substr(0, 300);
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(report->host.hostname, names.nodename);
  EXPECT_EQ(report->host.kernel, names.release);
  ASSERT_TRUE(report->cpu && report->cpu->utilization_percent);
  ASSERT_TRUE(report->memory);
  ASSERT_TRUE(report->root);
  EXPECT_EQ(report->root->mount_point, "/");
  // At least the one-second pause between the two CPU samples.
  EXPECT_GE(output.elapsed, std::chrono::seconds(1));
}

TEST(CollectorOverSsh, StandInSystemctlAndProfileOutputSeenOnlyByThatServer) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  TempDir dir;
  const auto systemctl = dir / "systemctl";
  write_executable(systemctl, stand_in_systemctl(dir / "show-args"));
  // Every session of this sshd runs the client's command in a private mount namespace with the
  // stand-in systemctl, after a line of the kind a shell profile prints.
  testing::SshdOptions options;
  options.extra_config = {"ForceCommand echo 'Welcome to web-1'; exec unshare -m sh -c 'mount --bind " +
                          systemctl.string() + " /usr/bin/systemctl && exec sh -c \"$SSH_ORIGINAL_COMMAND\"'"};
  const testing::SshdFixture sshd(options);
  const CommandOutput output = run_over_ssh(sshd);
  ASSERT_EQ(output.exit_code, 0) << output.stderr << sshd.log();
  EXPECT_TRUE(output.stdout.starts_with("Welcome to web-1\n{\"schema\":\"cvn.collector\""));

  const auto report = parse_collector_output(output.stdout);
  ASSERT_TRUE(report) << collector_error_text(report.error());
  ASSERT_TRUE(report->services);
  std::vector<std::string> described;
  for (const auto& s : *report->services)
    described.push_back(s.key + " " + s.display_name + " " + std::string(service_state_word(s.state)));
  EXPECT_EQ(described,
            (std::vector<std::string>{"mysql MySQL failed", "nginx Nginx running", "php-fpm PHP 8.3 FPM running",
                                      "postgresql PostgreSQL 16-main running", "redis Redis stopped"}));
  for (const auto& error : report->metric_errors) EXPECT_NE(error.metric, "services") << error.message;
  // The rest of the machine still sees the real systemctl.
  EXPECT_NE(read_file("/usr/bin/systemctl"), read_file(systemctl));
}

}  // namespace
}  // namespace corvane
