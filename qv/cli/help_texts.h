// The help texts, word for word. The main help's layout is what the help
// lookup cuts entries out of: entry lines begin "  qv ", continuation lines
// at least six spaces; the orchestration help keeps its "Ids: " paragraph.
#pragma once

namespace qv::cli::help_texts {

// helpLines picks entries by their second word, so a verb may have several, as attach has under
// two headings, and an alias needs its pair in aliases() besides the "a | b" here. The --channel
// line has five spaces on purpose: with six it and the line below would join the answer to "qv
// upgrade --help". Descriptions begin at column 23, a synopsis too long for that stands alone on
// its line, and no line passes 80 columns. The test counts 87 lines, so adding one means raising
// that number.
const char* const kMain =
    R"qv(qv — share a terminal, reach your other machines, run coding agents on them

Share this terminal
  qv                  start sharing, or show the link and QR again
  qv url              the join link and its QR code (the link alone into a pipe)
  qv ls | list-sessions
                      this machine's sessions and who is on them, then the other
                      machines' sessions; Enter attaches to the one picked
  qv attach [name]    put this terminal on the shared session, or the named one
  qv exit | stop      stop sharing
  qv restart          stop sharing and start again on this executable, keeping
                      the session and the address (qv restart --help)
  qv doc <file>       hand a document to your phone (qv doc --help)

  qv ui [view]        sessions, windows, agents and their runs, the machines,
                      the agents' limits and this machine's load, live in the
                      terminal (? in it for keys)

Your other machines
  qv login            sign in: one link across restarts, and the other machines
  qv logout           sign out
  qv whoami           who is signed in
  qv machines         every machine on this account, and its link
  qv attach <machine>/<session> [--window <n>]
                      put this terminal (any terminal program) on a session of
                      another machine, window n in front; "~." leaves (so does
                      the multiplexer's detach key), "~?" lists the keys
  qv rename <name>    this machine's name on the account (--reset: its hostname)
  qv route            how this machine is reached: tailscale, cloudflare, relay
  qv relay            through a relay; the paid plan includes Quorvel's
                      (qv relay -h)

Coding agents
  qv hooks install    have the coding agents report to qv, so the apps follow
                      their turns (qv hooks --help)
  qv plugin install   teach Claude Code and Codex to hand work to other agents
                      (qv plugin --help)
  qv orch start       this pane's agent coordinates: it hands work to workers in
                      other windows or on other machines (qv orch --help)
  qv worker …         start, send to, wait for, adopt and list workers
                      (qv worker --help)
  qv project save | show | open | archive
                      a run of agents as one .quorvel file to keep, look into
                      or open again, here or elsewhere (qv project --help)
  qv task …           what a run does and in what order: tasks, their
                      dependencies and workers (qv task --help)
  qv gate ask …       ask a person to decide, and wait for the answer
                      (qv gate --help)
  qv --skill          the guide for the agent running it, in one read: how to
                      hand work out, wait, report back and clean up
  qv skills get orchestrate | worker | all
                      the guides the agents read (qv skills --help)
  qv usage            the agents' plan limits: used, and when they reset
                      (qv usage --help)
  qv goal set <text>  keep this Claude pane working at a goal (qv goal --help)
  qv history          past Claude Code and Codex sessions, to resume one
  qv ci               this commit's GitHub Actions runs (qv ci --help)
  qv awake [off|working|agents]
                      keep this machine awake while agents work (default off)

This machine
  qv status           its terminals (ptys), memory and multiplexer
  qv ptys             the terminals (ptys) in use, of this machine's limit
  qv restore          set the tmux sessions up again from the last snapshot; qv
                      does it by itself when tmux dies (qv restore --help)
  qv service install  keep the share running: start it at login and whenever it
                      stops (launchd / systemd --user; opt-in)
  qv service uninstall | status
  qv set              this machine's settings: the relay, how long uploads stay
                      (qv set --help)
  qv upgrade | update
                      replace this executable with the latest release
     --channel rc|stable   follow release candidates, rc/, or releases, latest/;
                           the choice kept in ~/.quorvel/upgrade-channel
  qv rollback         go back to the version before (kept in ~/.quorvel/bin)
  qv version          print the version
  qv help [command]   this help, or what a command says with --help

Flags for qv
  --session <name>    multiplexer session to share (default: default)
  --mux <name>        tmux | zellij | psmux | none | auto (default: auto)
                      auto is tmux, else zellij; on Windows psmux, else zellij
  --no-tunnel         local only, no public URL
  --no-telemetry      no plan-limit questions, no figures of this machine for
                      the account (or QUORVEL_TELEMETRY=off)

qv <command> --help says more about any of them.
)qv";

// Printed whole, so its indentation is free and the 80-column test does not apply. withHome
// replaces "~/.quorvel" here wherever it stands: with the home at /srv/q, "~/.quorvel/docs" reads
// "/srv/q/docs". Since --title is a value flag, "qv doc a.md --title --help" makes --help the
// title and does not show this text; --folder is not one of the 22, so "--folder -h" does.
const char* const kDoc = R"qv(qv doc — hand a document to your phone or tablet

  qv doc <file>               a .md or .txt file (at most 1 MB)
  cat notes.md | qv doc       the same, from a pipe
  qv doc <file> --title T     a title of its own (default: its first heading)
  qv doc <file> --folder a/b  in a folder (qv doc add <file> is the same)
  qv doc ls [folder] [--tree] the documents this machine is keeping (--json)
  qv doc ls --by where|run|date
                             the same documents as a tree worked out from them:
                             session / window / agent session, run / worker, day
  qv doc cat <doc>            its text, on standard output: byte for byte into
                              a pipe or a file, without control characters
                              on a terminal
  qv doc rm <doc>...          remove documents at once (--json)
  qv doc mv <doc> <folder>    move one ("/" is the top); --title T renames it
                              (<doc>: its id, title or folder/title)
  qv doc mkdir <folder>       a folder, kept while empty
  qv doc mvdir <from> <to>    rename or move a folder with what is in it
  qv doc rmdir <folder>       remove an empty folder
  qv doc here [--json]        where this pane's documents go: its session,
                              window, pane and agent, and the vault folder
  qv doc ls --here            only the documents of this pane's folder
  qv doc migrate              move the documents into an Obsidian vault,
                              ~/.quorvel/vault/machine: session / window
                              folders, files under their own names, briefs
                              in a hidden .briefs, decisions in critic/
                              (and a vault made by an older qv into that)
  qv doc migrate --undo       move every document out of the vault, back to
                              ~/.quorvel/docs. It does not undo the move out
                              of the pane folders: copy the vault before that

Documents link to each other as in Obsidian: [[Title]], [[folder/Title]],
[[Title#Heading|text]], ![[Title]] to show one inside another.

It is kept on this machine (~/.quorvel/docs, or the vault after migrate) for as long as you keep it,
and read by the apps through the terminal's own address. Run inside qv's tmux,
it records the session, window and pane, and the agent there. The devices
are told the title only. Without a running qv it waits in ~/.quorvel/outbox.

What is kept is a copy: <file> itself is read once and never written to.
Saving an edit from an app ("Save to computer") changes the copy only.
)qv";

// Found for gate whatever sub-verb follows, since only worker has a lookup by sub-verb: "qv gate
// ask --help" prints all of it. The main help and the orchestration help each have a shorter gate
// ask line, so a change to that command touches three texts. Options are numbered from 1: with
// --option A --option B, the answer 2 is B, and 0 names none.
const char* const kGate = R"qv(qv gate -- ask a person to decide

  qv gate ask "<question>" --option "<A>" --option "<B>" [--title "<few words>"] [--text]
                                    ask from this pane; then stop your turn: the answer comes
                                    as your next message ("Decision gate <id> answered: …")
  qv gate list [--all]              open gates (with --all, answered and cancelled ones too)
  qv gate show <id>                 one gate and its answer
  qv gate answer <id> <n|"text">    answer it here (n counts from 1)
  qv gate cancel <id>               take it back

--text lets the answer be words instead of (or besides) an option.
Every command takes --json.
)qv";

// The flags shown for create are those of taskCreateFlags(): --agent, --deps, --owns, --task and
// --worktree. The flag check builds its message from that table and not from this text, so a new
// flag has to be entered in both. Scripts can depend on the exit codes of wait. Code 4 is listed
// here only; the codes 0, 2 and 3 also stand at worker wait in the orchestration help, where 0
// means done.
const char* const kTask = R"qv(qv task -- what a run does, and in what order

  qv task create <name> --task <file|-> [--deps a,b] [--agent claude|codex|opencode|pi] [--owns "src/x/**,docs/x.md"] [--worktree]
  qv task list [--ready]                     every task and where it stands
  qv task start <name> [--agent claude|codex|opencode|pi] [--split] [--cwd dir]
                                             a worker takes it; refused until its --deps are done
  qv task wait [--timeout 15m]               until a task is ready, a worker asks, or all are done

A task is waiting (a dependency is not done), ready, running, done, or blocked
(its worker reported "blocked:"; what depends on it keeps waiting).
Exit codes of wait: 0 something is ready or all are done, 3 a worker is asking,
4 nothing can move (blocked), 2 timed out. Every command takes --json.
)qv";

// The lookup reaches this text before the main help's short restore entry, so "qv restore --help"
// never shows that entry and the two are worded separately. --from takes a value: in "qv restore
// --from --help" the last word is read as the snapshot's id and no help appears. The path of
// restore.json follows the home in force through withHome, while the "resumeAgents" line has to
// stay valid JSON for people who copy it.
const char* const kRestore = R"qv(qv restore — set the tmux sessions up again from a snapshot

  qv restore                      the last snapshot: sessions, windows, panes
                                  and their folders
  qv restore --list               the snapshots kept
  qv restore --from <id>          an older snapshot
  qv restore --dry-run            what would be done, without doing it (also -n)
  qv restore --no-resume-agents   the panes only, no coding agent resumed
  qv restore --pending [--json]   the snapshot waiting after a machine restart
  qv restore --decline            drop the waiting snapshot

  A restore brings back the sessions, their windows and panes in their folders.
  A coding agent that was running in a pane gets its resume line: entered when
  its conversation is known and on this machine; only typed, for you to decide,
  when it is not (no conversation id, no record of it here, or several agents
  of its kind worked in its folder, where you pick its conversation).
  "resumeAgents": false in ~/.quorvel/restore.json turns resuming off.

  After a machine restart the last snapshot waits: qv offers it on the next
  start, or take it with qv restore and drop it with --decline.
)qv";

// Has no title line and no indentation, unlike the other per-verb texts apart from kRoute's. That
// works because verbHelp returns it whole; the line cutter wants two spaces before "qv" and would
// find no entry in it. A test requires it to begin with "qv relay ". The synopsis for set shows no
// place for the token, in line with kSet, which explains why a token should not be given as an
// argument.
const char* const kRelay =
    R"qv(qv relay                            the relay this machine is reached through
qv relay set <relay>                go through a relay; the token comes from
                                    QV_RELAY_TOKEN, or is asked for
qv relay reset                      back to a Cloudflare quick tunnel
)qv";

// Starts directly with the commands, like kRelay. The default is stated here and again in kRelay,
// where reset leads back to a Cloudflare quick tunnel, so a new default means changing both. The
// relay line names qv relay set as the step that comes first; order matters there, since the route
// needs a host to go through. The cloud line describes a state of the service, not a usage, and
// has to change along with it.
const char* const kRoute =
    R"qv(qv route                       which way this machine is reached, and the others
qv route tailscale             only from devices on this machine's tailnet
qv route cloudflare            a Cloudflare quick tunnel, from anywhere (the default)
qv route relay                 through a relay (qv relay set <host> first)
qv route cloud                 quorvel cloud, the managed tunnel, is not available yet
)qv";

// The three spellings of a period mean the same: "30", "30d" and "30 days" are thirty days, and
// the last needs its quotes to arrive as one argument. The limits 1 and 3650 are both allowed, and
// "forever" is the way to ask for more. The lone "-" can stand as a value because the word helpers
// treat it as a word and not as a flag; positionalWords keeps it in its place among the others.
const char* const kSet =
    R"qv(qv set — this machine's settings: the relay, and how long uploads stay

  qv set                        the settings, and how this machine is reached
  qv set relay-url <address>    the relay this machine dials out to
  qv set relay-token -          the token from the relay's operator, read from
                                standard input (qv set relay-token - < file)
  qv set uploads-keep <days>    how long files uploaded from the phone stay:
                                1 to 3650 days ("30", "30d" or "30 days")
  qv set uploads-keep forever   until they are removed (the default)
  qv set <key> --reset          back to the default

  A value of "-" is read from standard input. Give the token that way: an
  argument shows in the process list to every user of this machine, and
  stays in the shell's history. Both halves of the relay set, a running share
  takes it at once; otherwise it is used from the share's next start.
)qv";

// The two thresholds are stated here and again in kPtys, which describes the same line, so they
// have to be changed together. With a limit of 500 ptys the line warns from 400 taken and turns
// red from 475. The title names uploads too, while the status entry in the main help stops at the
// multiplexer; that entry is worded on its own and does not follow this text.
const char* const kStatus =
    R"qv(qv status — this machine's terminals (ptys), memory, multiplexer and uploads

  qv status             what is in use, and what is left

  The terminals line warns from 80 % of the ptys taken, and turns red from
  95 % or when none is left. The multiplexer line says whether the running
  share's multiplexer answers. The uploads line shows how many files the phone
  sent, their size, the disk's free space, and how long they are kept.
)qv";

// Repeats the warning levels of kStatus because the output is that command's terminals line. With
// a limit of 200 ptys, 160 taken give a warning and 190 turn the line red. The remark on ghost
// ptys speaks of "this system", and no preprocessor condition picks another wording, so a build
// prints the same sentence whatever it runs on. The text goes out unchanged, as it holds no path
// for withHome to replace.
const char* const kPtys = R"qv(qv ptys — the terminals (ptys) in use, of this machine's limit

  qv ptys                   how many ptys are taken, and how many there may be

  Every terminal window, tmux pane and ssh login holds a pty; when none is
  left, no new one opens. This is the terminals line of qv status: it warns
  from 80 % taken, and turns red from 95 % or when none is left. Ghost ptys
  (held open by a program after their window has gone) are not looked for on
  this system.
)qv";

// The option lines have six spaces, which the cutter would take for continuation lines, but this
// text is returned whole and not cut. -R and --job are value flags, so they may also stand before
// the verb: in "qv -R o/r ci --help" the search skips o/r, finds ci and prints this. For the same
// reason "--job -h" names a job called -h and does not ask for help.
const char* const kCi = R"qv(qv ci — the GitHub Actions runs of this checkout's commit, read with gh

  qv ci                 the runs of this commit
  qv ci log             the log of the running job, else of the failed one
      --job <id>        that job's log
      --failed          a failed job only
      --follow          watch a running job's steps until it ends, then its log
      --all             every step's lines, not only the failed steps'
      -R <owner/repo>   another repository than this checkout's

  A job that is still running has no log until it ends.
)qv";

// workerVerbHelp cuts this by the third word, so each form of a sub-verb needs its own line
// beginning "  qv worker <sub>", wherever it stands; start has three, the --fan form far below the
// others. Its continuation lines must follow at once, since a blank line ends the entry. The "Ids:
// " paragraph is copied up to its blank line into each sub-verb's answer, so a blank line inside
// it would cut it short. orchHelp and the orch and worker entries of verbHelp each hold a copy.
const char* const kOrch = R"qv(qv orchestration -- agents handing work to other agents in tmux

  qv orch start --objective "<goal>"         this pane's agent coordinates a new
                                             run
  qv orch status                             the workers of this pane's run
  qv orch accept-remote on|off|status        let coordinators on other machines
                                             start workers here
  qv orch history [--run r-…] [--all] [--limit N]
                                             past runs and their workers
  qv orch unarchive <run>                    bring an archived run back
  qv worker start --agent claude|codex|opencode|pi --task <file|-> [--name n] [--split] [--cwd dir] [--owns "src/x/**"] [--worktree [--any-size]]
                                             start an agent in a new window on
                                             the task; --split beside this pane,
                                             --worktree in a git worktree of its
                                             own
  qv worker start --machine <name> …         the same on another machine of the
                                             account
  qv worker wait [ids…] [--any] [--for done,waiting,idle] [--brief] [--timeout 15m] [--check-in 3m]
                                             wait for the workers; exit 0 done,
                                             3 a worker asks, 2 timed out
  qv worker read <id> [--brief]              what the worker said last
  qv worker send <id> "<text>"               type a message into the worker's
                                             pane
  qv worker send <id> --file <file|-> ["<note>"] [--title T]
                                             hand the worker a file, with a note
  qv worker send <id> --doc <doc>            hand the worker a document
  qv worker question [<id>] "<question>" [--timeout 10m]
                                             ask the coordinator (or a pane of
                                             the run) and wait for the reply;
                                             exit 2 when none came in time
  qv worker question --resume <question id>  wait again for a question's reply
  qv worker reply <question id> "<answer>"   answer a question put to this
                                             pane or to its run
  qv worker inbox [--peek] [--ack <id>|--ack-all] [--wait [--timeout 10m]]
                                             the mail for this pane, taken once
                                             shown (--peek leaves it); --wait
                                             exits 2 when nothing came
  qv worker done --summary "<line>" [--outcome succeeded|failed]
                                             a worker reports its end to its
                                             coordinator
  qv worker list [--all] [--depth N]         this pane's workers (--all: every
                                             one here)
  qv worker stop <id> --yes                  end a worker qv started and close
                                             its window (an adopted one is
                                             released instead)
  qv worker adopt <id> [--role "<why>"] [--no-brief] [--parent <id>] [--owns …]
                                             make a pane that runs an agent a
                                             worker
  qv worker about <id> "<role>" | --clear    say what a worker is for
  qv worker rename <id> <name>               give a worker another name
  qv worker brief --summary "<lines>"        leave a brief for whoever takes
                                             over
  qv worker own <id> "<paths>" [--root dir] | --clear
                                             the paths this worker alone may
                                             change (Claude Code's edits
                                             elsewhere are refused); --clear
                                             lifts that
  qv worker release <id>                     let an adopted pane go; its pane
                                             stays
  qv worker trees                            the git worktrees of the workers
  qv worker diff <id|tree> [--stat]          the changes in a worktree
  qv worker ask <id|tree> ["<question>"] [--agent claude]
                                             a read-only agent answers about a
                                             worktree's changes
  qv worker merge <id|tree> [--commit] [--squash]
                                             bring a worktree's changes into
                                             this checkout
  qv worker clean <id|tree> [--force] [--keep-branch]
                                             remove a worktree and its branch
  qv worker start --fan 3 --agent claude,codex --task <file> [--machine <name>] [--owns …] [--split]
                                             one task to several workers, each
                                             in a worktree; with --machine all
                                             of them run on that machine
  qv worker fan [<id>]                       the fan's workers and their results
  qv worker pick <id> [--commit] [--keep]    take one fan worker's changes,
                                             clean the others (pick and diff
                                             take this machine's workers only)
  qv task create|list|start|wait             tasks and their order
                                             (qv task --help)
  qv gate ask "<question>" --option A --option B
                                             a person decides (qv gate --help)
  qv --skill                                 the guide for the agent running it
  qv skills get orchestrate|worker|all       the guides (qv skills --help)
  qv plugin install | status | uninstall     the skills in the coding agents
                                             (qv plugin --help)

Ids: %15, a name from qv worker list (qv-desktop), <machine>/%7, <machine>/<name>.
A name is looked for among this pane's workers and theirs first, then every
worker on this machine; one that fits two workers does nothing and lists them.

Every orch, worker, task and gate command takes --json.
The guide: qv skills get orchestrate
)qv";

// Only the skills form can be asked about: --skill begins with a dash, so findVerb passes over it
// and "qv --skill --help" gives the main help instead. The guide's name, orchestrate, is written
// out in the main help and twice in the orchestration help as well, and a test pins the latter's
// last line, so renaming a guide goes through all of them. Which guide --skill prints depends on
// whether QV_RUN is set, not on the arguments.
const char* const kSkills = R"qv(qv skills -- the guides the coding agents read

  qv skills (or qv --skill)   the guide for the agent running it
  qv skills get orchestrate   the coordinator's guide
  qv skills get worker        the worker's guide
  qv skills get all           both

  qv --skill gives the worker's guide when QV_RUN is set (in a worker's pane),
  else the coordinator's. The guides describe the qv that is installed.
)qv";

// withHome replaces only "~/.quorvel", so "~/.codex/skills" is printed as it stands even when
// QUORVEL_HOME names another folder; the two homes are independent. "$CODEX_HOME" is plain text
// for the reader, and nothing in the help code expands it. "/quorvel:orchestrate" is untouched
// too, as it lacks the tilde and the dot. The orchestration help lists the same three sub-verbs on
// one line, which has to follow when one is added.
const char* const kPlugin = R"qv(qv plugin -- the orchestration skills, in the coding agents

  qv plugin install     put the skills into Claude Code and Codex
  qv plugin status      where they are installed
  qv plugin uninstall   take them out again

  Claude Code gets the "quorvel" plugin: new sessions have /quorvel:orchestrate.
  Without claude on PATH the files are written all the same: start Claude Code
  with --plugin-dir, or install again later. Codex gets the skills in
  $CODEX_HOME/skills (~/.codex/skills). Install and uninstall can run again.
)qv";

// The ".quorvel" of the file name is not touched by withHome, which looks for "~/.quorvel" with
// the tilde and slash. -o and --map are value flags, so "qv project save -o --help" names a file
// --help and shows no help. The … after --map says it may be repeated, once per folder. Exit code
// 3 means a missing folder here but a worker's question in the wait commands, so a script has to
// read it by command.
const char* const kProject = R"qv(qv project -- a run of agents as one .quorvel file

  qv project save [<run>] [-o <file>] [--with-conversations]
                       the run (this pane's, or r-…) as a file: its tree of agents, what they
                       handed each other, their last summaries, and which conversations they
                       had. --with-conversations puts the transcripts in too (large, and
                       everything the agents read is in them)
  qv project archive [<run>] [-o <file>] [--with-conversations]
                       save it, then retire the run (qv orch unarchive brings it back)
  qv project open <file> [--map <folder>=<folder here>]…
                       the run again, a window for each agent in its folder: an agent whose
                       conversation is on this machine goes on with it; one whose conversation
                       is not starts a new one, given what the file kept of its part
  qv project show <file> [--map …]
                       what is in it, and what opening it here would do

A folder that is not on this machine is asked for; where qv cannot ask (--json,
no terminal), open stops, names each one, and exits 3: say where with --map.
Every command takes --json.
)qv";

// Opens with an indented entry line like the main help's, without a title. commandHelp finds this
// text before it looks for entries, so the answer has no "qv --help: every command" line and the
// main help's restart entry is not added to it. That entry already sums up the promise that
// session and address are kept; the two should not come to disagree, as it sends readers here for
// more.
const char* const kRestart =
    R"qv(  qv restart          stop sharing and start again on this executable

  The share keeps its session and its address, so the phones and tabs on it
  stay. A Windows share from before 0.3.73 cannot keep the address, which costs
  the way in when signed out; qv says so first.
)qv";

// A test pins the title together with the blank line after it, and another checks that the answer
// carries no pointer line, so both the first words and the plain ending matter. The --usage forms
// are switches: they stand alone, and a word after them is not skipped when the verb is looked
// for. kUsage refers to "qv hooks install --usage" by name, so renaming the flag changes that text
// too.
const char* const kHooks = R"qv(qv hooks -- the coding agents on this machine reporting to qv

  qv hooks install [agent…]    have these agents (or all found) report their
                               turns
  qv hooks uninstall [agent…]  take the hooks out again
  qv hooks status              which agents report, and which only partly
  qv hooks auto [on|off]       whether a share brings outdated hooks up to date
                               when it starts
  qv hooks install --usage     also read Claude Code's limits from its status
                               line
  qv hooks uninstall --usage   stop reading them
)qv";

// Limits have two sources here, the services that poll asks and the status line that kHooks
// describes; the last lines point there because the second is switched on under another verb.
// guard is explained in one line only, while kGoal relies on it for stopping a goal's loop, so a
// change in what guard does concerns both texts. The lookup has no entry per sub-verb: "qv usage
// guard -h" prints all of this.
const char* const kUsage = R"qv(qv usage -- the coding agents' plan limits

  qv usage                       used, and when they reset
  qv usage poll on|off           ask the agents' services for the limits
  qv usage guard on|off|status   pause working panes before a limit is hit

  Claude Code's limits also come from its status line
  (qv hooks install --usage).

  Every command takes --json.
)qv";

// The description of set runs across its two synopsis lines, so neither can be moved or dropped
// alone. --pane is not among the 22 value flags and belongs behind the verb: in "qv --pane %3
// goal" the search skips the flag only and takes %3 for the verb. The percent signs make it
// necessary to print the text as data and not as a format string. withHome adapts the goals path.
const char* const kGoal =
    R"qv(qv goal -- keep a Claude Code pane working at a goal (docs/agents-and-hooks.md)

  qv goal                  the pane's goal, or that it has none
  qv goal set <text…>      give the pane a goal: each time its turn ends, qv's
  qv goal set --file <f>   Stop hook keeps it going with it, until qv goal clear
  qv goal clear            take it off

  --pane %N                another pane of this tmux server (default: this one)

The goal is a file in ~/.quorvel/goals that the pane's @qv-goal names. Only
Claude Code follows it (qv hooks install). qv usage guard on stops such a
loop when the weekly limit runs too fast.
)qv";

// The title takes two lines, so the first line alone is not a complete sentence to quote
// elsewhere. --agent and --cwd are value flags and may come before the verb: "qv --cwd . history
// --help" skips the dot, finds history at index 2 and prints this text. The number 30 stands for
// both agents together, not for each. The main help's entry gives no number, so changing it
// concerns only this line.
const char* const kHistory =
    R"qv(qv history — past Claude Code and Codex conversations, newest first, each with
the command that resumes it

  qv history                  the 30 newest of both agents
  qv history --agent <name>   one agent's only: claude or codex
  qv history --cwd <dir>      those held in that folder (--cwd . for this one)
)qv";

}  // namespace qv::cli::help_texts
