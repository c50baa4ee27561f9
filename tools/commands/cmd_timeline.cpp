// quillomaret-sim timeline: a run's trace as a picture for a reader without a trace viewer (a
// row a thread, its states as colours over virtual time, the events marked and labelled, a time
// axis), or in the Trace Event Format that a viewer opens.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "sim/devices/picture.h"
#include "sim/files/read.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/installed.h"
#include "tools/runs/outputs.h"
#include "tools/runs/progress.h"
#include "tools/timeline/timeline.h"

// Turns one trace file into a timeline picture, a trace-event file or both. The arguments are
// checked first, then the outputs are opened, and the trace is read whole and fed a line at a time
// to a timeline::Reader, whose finish() yields the Run that both writers work from. The JSON is
// written before the picture, and a step that fails ends the command with the message it left in
// `error`.
int cmd_timeline(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim timeline",
        "Reads a trace (JSON Lines, " + doc_page("trace.md") + "), as run --trace, play --trace and the demo write it, and draws its "
        "timeline as a PNG picture: a row a thread with its states (running, ready, waiting, suspended) as "
        "colours over virtual time and ticks where it made platform calls, the menu open and the handheld asleep, "
        "the events (the module loaded, buttons, the disc served, shots) marked and labelled, the frames shown, "
        "and a time axis. With --json it also writes the timeline in the Trace Event Format, which Perfetto's UI "
        "and the Performance panel of Chromium's DevTools (Load trace) open. A trace holds at most 128 MiB; the "
        "picture draws at most 128 threads, and says what it leaves out.");
    CLI::App& app = command.app();
    std::string trace_file;
    std::optional<std::string> out, json;
    std::int64_t from_ms = 0, to_ms = 0;
    app.add_option("TRACE", trace_file, "the trace file")->required();
    CLI::Option* out_option = cli::path(app, "--out", out, "write the picture (PNG) to FILE.png", "FILE.png")
                                  ->check(outputs::named_for(outputs::Writes::picture));
    CLI::Option* json_option =
        cli::path(app, "--json", json, "write the timeline in the Trace Event Format (JSON) to FILE")
            ->check(outputs::named_for(outputs::Writes::other, "the Trace Event Format"));
    cli::number(app, "--from", from_ms, 0, 1000000000, "draw from MS milliseconds of virtual time on (default 0)",
                "MS");
    cli::number(app, "--to", to_ms, 0, 1000000000, "draw up to MS milliseconds of virtual time (default: the end)",
                "MS");
    command.failure("the trace cannot be read or holds a line that is not the trace's, or a file could not be "
                    "written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    // One output is enough, so neither option is marked as required and the pair is tested here,
    // after the parse.
    if (!out_option->count() && !json_option->count()) return command.usage_error("give --out FILE, --json FILE or both");
    // 0 stands for no --to, so it passes whatever --from is: --from 500 alone is accepted, while
    // --from 500 --to 500 is refused as an empty stretch.
    if (to_ms != 0 && to_ms <= from_ms) return command.usage_error("--to must lie after --from");
    if (std::optional<int> status =
            outputs::overlap(command, {{"TRACE", trace_file}}, {{"--out", out}, {"--json", json}}))
        return *status;
    // Both outputs are made first, and take their names only once the trace has been read.
    sim::OutputFile picture, events;
    if (!outputs::open(command, picture, out) || !outputs::open(command, events, json)) return cli::kFailed;

    std::string text, error;
    if (!sim::read_file(trace_file, {timeline::kLargestTrace, timeline::kLargestTraceWhy}, text, error))
        return command.failed(error);
    // An empty text would give the loop below no turn, and the reader would finish without having
    // seen a line.
    if (text.empty()) return command.failed(trace_file + ": holds no line of a trace: nothing to draw or write");
    timeline::Reader reader(trace_file);
    for (std::size_t at = 0; at < text.size();) {
        // min turns npos into the text's size, so a last line without a newline is read too. For
        // "a\nb" (3 bytes) nl is 1 and then 3, and `at` goes to 2 and then 4, past the end, which
        // stops the loop.
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        if (!reader.line(std::string_view(text).substr(at, nl - at), error)) return command.failed(error);
        at = nl + 1;
    }
    // Assigning a new string gives the buffer back, where clear() would keep its capacity; the
    // trace can be large and is not read again.
    text = std::string();
    const timeline::Run run = reader.finish();

    // The stretch drawn must hold some of the run; one that goes on past it is drawn to the end.
    const sim::Time from = static_cast<sim::Time>(from_ms) * 1000, to = static_cast<sim::Time>(to_ms) * 1000;
    // Six decimals show single microseconds, the unit the two options were just converted to.
    const std::string end = progress::seconds(run.end, 6);
    // The stretch matters to the picture alone; --json by itself gets the run whatever --from is.
    // This comes before either output is written, so a refused stretch leaves both unwritten.
    if (out && from >= run.end)
        return command.failed(trace_file + ": " +
                              (from == 0 ? "every line lies at 0 s: no stretch of time to draw"
                                         : "--from " + std::to_string(from_ms) + " ms lies at or past the trace's end at " +
                                               end + ": nothing to draw"));
    if (json && !timeline::write_trace_events(run, events, error)) return command.failed(error);
    if (out) {
        const timeline::Picture p = timeline::draw(run, from, to);
        if (!sim::write_png_rgb(picture, p.rgb, p.width, p.height, error)) return command.failed(error);
        std::vector<std::string> notes = p.notes;
        // A --to equal to the end cuts nothing off and needs no note. The notes go to standard
        // error and leave the exit status at kDone.
        if (to > run.end)
            notes.insert(notes.begin(), "--to " + std::to_string(to_ms) + " ms lies past the trace's end at " + end +
                                            ": drawn to its end");
        for (const std::string& note : notes)
            std::fprintf(stderr, "quillomaret-sim timeline: %s: %s\n", trace_file.c_str(), note.c_str());
    }
    return cli::kDone;
}
