// The README's examples of remote profiles (one in the README, the others on its remote sides
// page), run as a user runs them: each command block
// through the shell, with the programs on PATH and the example's variables in the
// environment, each settings block added to the example's settings file, against a real
// loopback server of the example's kind.
#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;
using test_support::FtpServerOptions;
using Variables = std::map<std::string, std::string>;

// A fenced block of the README that follows a line "<!-- example: NAME -->".
struct ExampleBlock {
  bool settings = false;  // an "ini" block: lines for the settings file
  std::string text;
};

// The marked blocks of the text by example name, each example's in order.
std::map<std::string, std::vector<ExampleBlock>> ExamplesIn(const std::string& readme) {
  static const std::regex marker(R"(^<!-- example: ([a-z0-9-]+) -->$)");
  std::map<std::string, std::vector<ExampleBlock>> examples;
  std::istringstream lines(readme);
  std::string line;
  std::string name;
  std::vector<ExampleBlock>* open = nullptr;
  while (std::getline(lines, line)) {
    std::smatch found;
    if (open) {
      if (line.starts_with("```")) {
        open = nullptr;
      } else {
        open->back().text += line + "\n";
      }
    } else if (std::regex_match(line, found, marker)) {
      name = found[1];
    } else if (!name.empty() && line.starts_with("```")) {
      open = &examples[name];
      open->push_back({line == "```ini", ""});
      name.clear();
    }
  }
  return examples;
}

// The text with each $NAME of the variables replaced by its value; a $NAME the variables
// lack fails the test.
std::string Substituted(const std::string& text, const Variables& variables) {
  static const std::regex placeholder(R"(\$([A-Z][A-Z0-9]*))");
  std::string result;
  auto from = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    const auto value = variables.find((*it)[1]);
    EXPECT_NE(value, variables.end()) << "no value for " << it->str() << " in\n" << text;
    result.append(from, (*it)[0].first);
    result += value == variables.end() ? it->str() : value->second;
    from = (*it)[0].second;
  }
  result.append(from, text.cend());
  return result;
}

// A server an example runs against, what the example's variables name, and where the
// copy of a file of FOLDER (or, for a mirror, of the site) arrives.
struct ExampleServer {
  std::unique_ptr<test_support::LoopbackServer> server;
  Variables variables;
  std::function<std::string(const std::string& relative)> copyOf;
};

class ReadmeExamplesProgramTest : public ProgramTest {
 protected:
  // The variables every example names: its settings file, the local folder with the sample
  // files, and a password file.
  Variables Common(const std::string& example, const std::string& password) {
    scratch_.Folder().WriteFile(example + "-password", password + "\n");
    return {{"INI", Host(example + ".ini")},
            {"FOLDER", Host("left")},
            {"SERVER", "127.0.0.1"},
            {"PASSWORDFILE", Host(example + "-password")}};
  }

  static std::function<std::string(const std::string&)> FilesBelow(const std::string& folder) {
    return [folder](const std::string& relative) { return ReadText(folder + "/" + relative); };
  }

  ExampleServer Ftps(const std::string& example) {
    FtpServerOptions options;
    options.requireTls = true;
    auto server = std::make_unique<FtpServer>(FtpServerKind::kPyftpdlibExplicitTls, options);
    Variables variables = Common(example, server->Options().password);
    variables["PORT"] = std::to_string(server->Port());
    variables["LOGIN"] = server->Options().user;
    variables["CAFILE"] = server->CaFile();
    variables["FINGERPRINT"] = Fingerprint(server->CaFile());
    auto copyOf = FilesBelow(server->Root() + "/backup");
    return {std::move(server), variables, copyOf};
  }

  ExampleServer Sftp(const std::string& example) {
    auto server = std::make_unique<test_support::SshServer>();
    scratch_.Folder().WriteFile(example + "-known_hosts", server->KnownHostsLine());
    Variables variables = Common(example, "");
    variables["PORT"] = std::to_string(server->Port());
    variables["LOGIN"] = server->User();
    variables["KEYFILE"] = server->ClientKey().privateKey;
    variables["KNOWNHOSTS"] = Host(example + "-known_hosts");
    auto copyOf = FilesBelow(server->Root() + "/backup");
    return {std::move(server), variables, copyOf};
  }

  ExampleServer WebDav(const std::string& example) {
    test_support::WebDavServerOptions options;
    options.tls = true;
    auto server = std::make_unique<test_support::WebDavServer>(
        test_support::WebDavServerKind::kNginx, options);
    Variables variables = Common(example, server->Options().password);
    variables["PORT"] = std::to_string(server->Port());
    variables["LOGIN"] = server->Options().user;
    variables["CAFILE"] = server->CaFile();
    auto copyOf = FilesBelow(server->Root() + "/backup");
    return {std::move(server), variables, copyOf};
  }

  ExampleServer S3(const std::string& example) {
    auto server = std::make_unique<test_support::S3Server>();
    Variables variables = Common(example, test_support::S3Server::kSecret);
    variables["KEYID"] = test_support::S3Server::kKeyId;
    variables["BUCKET"] = "readme-example";
    variables["S3HOST"] = server->ServiceHost();
    variables["S3ADDRESS"] = "127.0.0.1";
    const std::string objects = server->Folder() + "/data/readme-example/backup/";
    auto copyOf = [objects](const std::string& relative) {
      return ReadText(objects + relative + "._S3rver_object");
    };
    return {std::move(server), variables, copyOf};
  }

  ExampleServer WebSite(const std::string& example) {
    auto server = std::make_unique<test_support::WebSiteServer>();
    std::filesystem::copy(Host("left"), server->Root() + "/site",
                          std::filesystem::copy_options::recursive);
    Variables variables = Common(example, "");
    variables["PORT"] = std::to_string(server->Port());
    variables["FOLDER"] = Host("mirror");
    auto copyOf = FilesBelow(Host("mirror"));
    return {std::move(server), variables, copyOf};
  }

  // A certificate's SHA-256 fingerprint as openssl prints it, after its "=".
  std::string Fingerprint(const std::string& certificate) {
    const std::string output = Host("fingerprint.out");
    test_support::ChildProcess openssl(
        {"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", certificate}, output);
    EXPECT_EQ(openssl.WaitForExit(30s), 0);
    std::string line = ReadText(output);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line.substr(line.find('=') + 1);
  }

  // Runs a command block with the shell, as a user pastes it: the programs found on PATH,
  // the variables set. Its exit code and output.
  std::pair<int, std::string> RunCommands(const std::string& commands, const Variables& variables) {
    const std::string programs = std::filesystem::path(PENDRELSYNC_EXE).parent_path();
    EXPECT_EQ(std::filesystem::path(PENDRELSYNC_ADDPROFILE_EXE).parent_path(), programs);
    const char* path = std::getenv("PATH");
    std::vector<std::string> command{"/usr/bin/env",
                                     "PATH=" + programs + ":" + (path ? path : "/usr/bin:/bin")};
    for (const auto& [name, value] : variables) command.push_back(name + "=" + value);
    command.insert(command.end(), {"/bin/sh", "-eu", "-c", commands});
    const std::string output = Host("commands.out");
    test_support::ChildProcess shell(command, output);
    const int code = shell.WaitForExit(120s).value_or(-1);
    return {code, ReadText(output)};
  }

  // Adds a settings block's lines to the settings file, each in its section, as a user
  // adds them with an editor.
  static void AddSettings(const std::string& settingsFile, const std::string& block) {
    WithSettingsFile(settingsFile, [&] {
      std::istringstream lines(block);
      std::string section;
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[') && line.ends_with(']')) {
          section = line.substr(1, line.size() - 2);
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
          ASSERT_FALSE(section.empty()) << "a setting outside a section: " << line;
          base::WriteSetting(line.substr(0, equals), line.substr(equals + 1), section);
        }
      }
    });
  }

  // Where the runs write their logs, as no "/LOGPATH=" is given.
  std::string LogFolder() const { return Host("config/Vorelda/Logs"); }

  std::string RunLogsText() const {
    return std::filesystem::exists(LogFolder()) ? LogsIn(LogFolder()) : std::string();
  }

  // Runs an example's blocks in order against its server; each command block must succeed.
  void RunExample(const std::vector<ExampleBlock>& blocks, const ExampleServer& server) {
    std::filesystem::remove_all(LogFolder());
    for (const ExampleBlock& block : blocks) {
      if (block.settings) {
        AddSettings(server.variables.at("INI"), Substituted(block.text, server.variables));
        continue;
      }
      const auto [code, output] = RunCommands(block.text, server.variables);
      ASSERT_EQ(code, kExitSuccess) << block.text << output << RunLogsText();
    }
    EXPECT_EQ(server.copyOf("a.txt"), "alpha") << RunLogsText();
    EXPECT_EQ(server.copyOf("sub/b.txt"), "beta") << RunLogsText();
  }
};

// Each example of a remote profile in the README, run block by block as written, stores its
// profile, copies the local folder's files to its server (the web site's to the local
// folder) and ends with exit code 0.
TEST_F(ReadmeExamplesProgramTest, EachRemoteProfileExampleCopiesItsFilesAsWritten) {
  const std::map<std::string, std::function<ExampleServer(const std::string&)>> servers = {
      {"ftps", [this](const std::string& name) { return Ftps(name); }},
      {"ftps-pinned", [this](const std::string& name) { return Ftps(name); }},
      {"sftp", [this](const std::string& name) { return Sftp(name); }},
      {"webdav-https", [this](const std::string& name) { return WebDav(name); }},
      {"s3", [this](const std::string& name) { return S3(name); }},
      {"web-site-mirror", [this](const std::string& name) { return WebSite(name); }},
  };
  const auto examples =
      ExamplesIn(ReadText(PENDRELSYNC_README) + ReadText(PENDRELSYNC_REMOTE_SIDES_DOC));
  for (const auto& [name, blocks] : examples) {
    EXPECT_TRUE(servers.contains(name)) << "the README's example \"" << name << "\" is not run";
  }
  for (const auto& [name, start] : servers) {
    SCOPED_TRACE(name);
    const auto example = examples.find(name);
    if (example == examples.end()) {
      ADD_FAILURE() << "the README has no example \"" << name << "\"";
      continue;
    }
    RunExample(example->second, start(name));
  }
}

}  // namespace
}  // namespace scheduler::program_testing
