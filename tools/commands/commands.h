// The sub-commands of quillomaret-sim. Each takes the arguments after its own name
// (argv[0] is the sub-command's name) and returns the process's exit status (tools/cli/cli.h).
#pragma once

int cmd_run(int argc, char** argv);
int cmd_check(int argc, char** argv);
int cmd_demo(int argc, char** argv);
int cmd_play(int argc, char** argv);
int cmd_hotkey(int argc, char** argv);
int cmd_render(int argc, char** argv);
int cmd_width(int argc, char** argv);
int cmd_font(int argc, char** argv);
int cmd_prx_info(int argc, char** argv);
int cmd_stick(int argc, char** argv);
int cmd_faults(int argc, char** argv);
int cmd_timeline(int argc, char** argv);
int cmd_ppsspp(int argc, char** argv);
