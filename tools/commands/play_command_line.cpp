/*
 * Declares play's options and turns the arguments into the play::Options of a run. The constructor
 * binds each option to a field, parse() fills the fields, carries the shared override and module
 * options over into `options`, and then passes the lists of files written and read to
 * outputs_clash(). Those lists are built from the fields at each call, so they mean something only
 * once the arguments have been parsed.
 */
#include "tools/commands/play_command_line.h"

#include "tools/play/keys.h"
#include "tools/runs/installed.h"

// CLI11 keeps references to the variables bound here, so the object must stay in place from its
// construction until parse() is done: a copy's options would still fill the fields of the first
// one.
PlayCommandLine::PlayCommandLine()
    : command("quillomaret-sim play",
              "Opens a window that shows what the simulated handheld's display shows, live, with the plug-in and "
              "the game running and virtual time following wall time. The keyboard is the handheld's buttons. "
              "Without SCENARIO the handheld is set up as the demo's (three disc images in ms0:/ISO/, the first "
              "one served, UMD mode 0): hold Q, W and N together (L + R + NOTE) to open the disc menu. With "
              "SCENARIO (" + doc_page("scenario.md") + ") its set-up applies and its timeline plays as well as the keys. The title "
              "shows the image mounted and the UMD mode; while the handheld sleeps (UMD mode 3) the window is "
              "darkened until the wake. The window can pause, go on a frame at a time while paused, and "
              "fast-forward while a key is held: only the pace of virtual time changes, never what happens in it. "
              "The live window prints these keys when it opens, and where the recording and the trace went when "
              "it closes.\n\n"
              "keys:\n" +
                  play::key_table_text() +
                  "\n"
                  "With --record the run is written, when the window closes, as a scenario that 'quillomaret-sim "
                  "run' replays to the same trace and the same shots: its set-up, the timeline that played, and each "
                  "key going down and up (and each F12) at the virtual time the handheld took it, whatever the pace "
                  "was. The options --frames, --capture and --step-shots script the window, for tests. Without a "
                  "display (no X or Wayland server) no window can open: 'make demo' or 'quillomaret-sim demo' runs "
                  "the scripted demo and writes its pictures instead.") {
    CLI::App& app = command.app();
    app.add_option("SCENARIO", options.scenario_file, "the scenario file");
    cli::path(app, "--stick", options.stick,
              "a host folder as the memory stick; with SCENARIO it keeps the scenario's stick as 'run --stick' "
              "does: a new or empty one is filled as the scenario says, one that holds something is used as it is, "
              "only read, and what the scenario's file, dir, link and ini lines set up must be on it already (a "
              "line it does not hold is refused at its line); without SCENARIO it is the stick as it is, only "
              "read: the first file of DIR/ISO/ is served and DIR/seplugins/game.txt, where there is one, says "
              "which modules boot (default: the scenario's or the demo's stick, made in a temporary folder and "
              "removed at exit)",
              "DIR");
    // The default told in the help is the field's initial value in the header, so the two must
    // change together. At 2 the window is 960 x 544, at 8 it is 3840 x 2176.
    cli::number(app, "--scale", scale, 1, 8, "the window is 480 x 272 times N (default 2), nearest neighbour");
    overrides.add(command);
    module.add(command);
    cli::number(app, "--frames", frames, 1, 100000000,
                "run N display frames of the timeline as fast as they run, then end (the window's keys for "
                "the pace do nothing then)");
    cli::path(app, "--capture", capture,
              "write what the window showed at each shot of the timeline, as DIR/FILE (made if missing), and name "
              "each on standard output",
              "DIR");
    // That this flag needs --capture is not declared here; parse() tests it.
    app.add_flag("--step-shots", step_shots,
                 "after each shot, wait for a line on standard input before going on, so that another program can "
                 "look at the window meanwhile");
    cli::path(app, "--record", record_file,
              "when the window closes, write the run as a scenario to FILE: the set-up, the timeline that played, "
              "and the keys and F12 at their virtual times; 'quillomaret-sim run FILE' replays it")
        ->check(outputs::named_for(outputs::Writes::other, "a scenario"));
    cli::path(app, "--trace", trace_file, "write the run's trace (JSON Lines, " + doc_page("trace.md") + ") to FILE")
        ->check(outputs::named_for(outputs::Writes::other, "the trace"));
    command.failure("the scenario cannot be read or holds a mistake, there is no display, the run could not be "
                    "made, or a picture, the recording or the trace could not be written");
}

std::optional<int> PlayCommandLine::parse(int argc, char** argv) {
    // A status here may also mean that the help was printed, so it is returned before the checks
    // below can complain of what is absent.
    if (std::optional<int> status = command.parse(argc, argv)) return status;
    // Together with the next check this makes --step-shots need a SCENARIO too; given alone, it is
    // told of the missing --capture first.
    if (step_shots && !capture) return command.usage_error("--step-shots waits at the shots it writes: give --capture DIR");
    if (capture && !options.scenario_file)
        return command.usage_error("--capture writes the timeline's shots: give the SCENARIO that has them");
    // `overrides` and `module` are filled by their own options, so nothing reaches the run's
    // `options` from them but what is copied here.
    options.mode = overrides.mode;
    options.format = overrides.format;
    // An option not given becomes an empty string in `options`, while the field in `module` stays
    // nullopt, and that field is what files_read() lists.
    options.module_file = module.module_file.value_or("");
    options.image_file = module.prx_file.value_or("");
    if (std::optional<int> status = outputs_clash(*this, files_written(), files_read())) return status;
    // Asked last, so its answer counts only when the command line itself is in order.
    return module.absent("play");
}

// An option not given is listed as well, with its empty optional as the value.
std::vector<outputs::Named> PlayCommandLine::files_written() const {
    return {{"--record", record_file}, {"--trace", trace_file}};
}

// The --stick folder is not in this list because outputs_clash tests it separately, as a folder
// that no output may lie in.
std::vector<outputs::Named> PlayCommandLine::files_read() const {
    return {{"SCENARIO", options.scenario_file}, {"--module", module.module_file}, {"--prx", module.prx_file}};
}

std::optional<int> outputs_clash(const PlayCommandLine& line, const std::vector<outputs::Named>& written,
                                 const std::vector<outputs::Named>& read) {
    // overlap takes the files read before the files written, the reverse of this function's own
    // order. Both lists have the same type, so the compiler would not notice a swap.
    if (std::optional<int> status = outputs::overlap(line.command, read, written)) return status;
    return outputs::outside(line.command, written, {"--stick", line.options.stick}, "run");
}
