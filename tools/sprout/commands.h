// The sprout subcommands. Each takes the arguments after its name and returns the exit code.
#pragma once

namespace sprout::tools {

int RunDemo(int argc, char** argv);
int RunLaunch(int argc, char** argv);
int RunPublish(int argc, char** argv);
int RunServe(int argc, char** argv);
int RunBundle(int argc, char** argv);
int RunUi(int argc, char** argv);
int RunTrust(int argc, char** argv);

}  // namespace sprout::tools
