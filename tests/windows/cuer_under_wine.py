#!/usr/bin/env python3
"""cuer.exe under Wine against the stand-in host, and its script files run by
Wine's cmd.exe.

Run by CTest in the Windows build:
  cuer_under_wine.py --cuer CUER.EXE --tessaly TESSALY.EXE --stand-in HOST.PY
                     --wine WINE64 --wineprefix DIR [unittest arguments]
Every test has a loopback address of its own (127.0.11.N); nothing leaves
127.0.0.0/8.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

SETTINGS = None
PORT_A = 49913
PORT_B = 49914


def wine_environment():
    env = dict(os.environ)
    env.update(WINEPREFIX=SETTINGS.wineprefix, WINEDEBUG="-all", LC_ALL="C.UTF-8")
    return env


def run_windows(arguments, folder, stdin=b"", environment=None):
    """Runs a Windows program under Wine; (status, stdout, stderr) as bytes."""
    env = wine_environment()
    env.update(environment or {})
    done = subprocess.run([SETTINGS.wine] + arguments, cwd=folder, input=stdin,
                          capture_output=True, env=env, timeout=120)
    return done.returncode, done.stdout, done.stderr


def windows_path(path):
    """The name Wine gives a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class StandInHost:
    """stand_in_host.py on one loopback address, answering as routes say."""

    def __init__(self, folder, address, routes, ports=(PORT_A,)):
        self.record = os.path.join(folder, "record.jsonl")
        ready = os.path.join(folder, "ready")
        routes_file = os.path.join(folder, "routes.json")
        with open(routes_file, "w", encoding="utf-8") as out:
            json.dump({"routes": routes}, out)
        command = [sys.executable, SETTINGS.stand_in, "--address", address,
                   "--routes", routes_file, "--record", self.record, "--ready", ready,
                   "--lifetime", "100"]
        for port in ports:
            command += ["--port", str(port)]
        self.process = subprocess.Popen(command)
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the stand-in host did not start")
            time.sleep(0.05)

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class CuerCase(unittest.TestCase):
    next_address = 1

    @staticmethod
    def new_address():
        address = "127.0.11.%d" % CuerCase.next_address
        CuerCase.next_address += 1
        return address

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="cuer-wine-")
        self.address = self.new_address()
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_host(self, routes, ports=(PORT_A,)):
        self.host = StandInHost(self.folder, self.address, routes, ports)

    def cuer(self, arguments, program=None, folder=None, environment=None):
        return run_windows([program or SETTINGS.cuer] + arguments, folder or self.folder,
                           environment=environment)

    @staticmethod
    def text(output):
        return output.decode("utf-8", "replace").replace("\r\n", "\n")


class OptionTable(CuerCase):
    def test_help_lists_every_option_and_ends_with_0(self):
        status, _, err = self.cuer(["-h"])
        self.assertEqual(status, 0)
        usage = self.text(err)
        for description in ["show this help message", "Verbose messages to stderr.",
                            "Connect to Tessaly listening on the A port.",
                            "Connect to Tessaly listening on the B port.",
                            "IP address of the machine running Tessaly.",
                            "File containing the template for the request.",
                            "The command to send.", "Output a script file to access values.",
                            "First template substitution parameter.",
                            "Ninth template substitution parameter."]:
            self.assertIn(description, usage)

    def test_conflicting_options_end_with_1(self):
        cases = [(["-A", "-B", "-c", "x"], "Cannot specify both -A and -B."),
                 (["-t", "t.json", "-c", "x"], "Cannot specify both -t and -c.")]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                status, out, _ = self.cuer(arguments)
                self.assertEqual(status, 1)
                self.assertIn(message, self.text(out))


class SlashOptions(CuerCase):
    def test_help_with_a_slash(self):
        _, _, usage = self.cuer(["-h"])
        for spelling in ["/?", "/help", "/h", "--help"]:
            with self.subTest(spelling=spelling):
                status, _, err = self.cuer([spelling])
                self.assertEqual(status, 0)
                self.assertEqual(err, usage)

    def test_every_long_option_takes_the_slash_and_values_stay_as_given(self):
        self.start_host([{"method": "POST", "path": "/CuerAutomation", "body": '{"res":200}'}],
                        ports=(PORT_A, PORT_B))
        with open(os.path.join(self.folder, "t.json"), "w") as out:
            out.write('{"cmd":"%P1","args":["%P2","%P9"]}')
        # The arguments after the address, the port, the body sent, and
        # whether the run was verbose.
        cases = [
            (["/TessalyB", "/Command", '{"cmd":"x"}', "/verbose", "/script", "s.bat"],
             PORT_B, '{"cmd":"x"}', True),
            (["/TessalyA", "/TemplateFile", "t.json", "/Parameter1", "/verbose",
              "/Parameter2=a", "/Parameter9:b"], PORT_A, '{"cmd":"/verbose","args":["a","b"]}',
             False),
            (["-p1", "/?", "-c", '{"cmd":"%P1"}'], PORT_A, '{"cmd":"/?"}', False),
            (["--Command", '{"cmd":"/TessalyB"}', "-B"], PORT_B, '{"cmd":"/TessalyB"}', False),
        ]
        for arguments, port, body, verbose in cases:
            with self.subTest(arguments=arguments):
                before = len(self.host.requests())
                for spelling in ["/IPAddress", "-i"]:
                    status, out, err = self.cuer([spelling, self.address] + arguments)
                    self.assertEqual(status, 0, self.text(out) + self.text(err))
                    self.assertEqual("Connecting to Tessaly on ip" in self.text(out), verbose)
                requests = self.host.requests()[before:]
                self.assertEqual([(r["port"], r["body"]) for r in requests], [(port, body)] * 2)
        self.assertTrue(os.path.exists(os.path.join(self.folder, "s.bat")))


class Exchange(CuerCase):
    def test_json_and_plain_modes_and_their_statuses(self):
        self.start_host([
            {"method": "POST", "path": "/CuerAutomation", "body": '{"res":200,"msg":"ok"}'},
            {"method": "GET", "path": "/getVersion", "body": "1.2.3"},
            {"method": "GET", "path": "/fail", "status": 500, "body": "broken"},
        ], ports=(PORT_A, PORT_B))
        cases = [
            (["-c", '{"cmd":"x"}'], 0, '{"res":200,"msg":"ok"}', ("POST", "/CuerAutomation", PORT_A)),
            (["-B", "-c", '{"cmd":"x"}'], 0, '{"res":200,"msg":"ok"}', ("POST", "/CuerAutomation", PORT_B)),
            (["-c", "getVersion"], 0, "1.2.3", ("GET", "/getVersion", PORT_A)),
            (["-c", "fail"], 2, "Tessaly response has error code: 500. broken", ("GET", "/fail", PORT_A)),
        ]
        for arguments, status, shown, request in cases:
            with self.subTest(arguments=arguments):
                before = len(self.host.requests())
                got, out, _ = self.cuer(["-i", self.address] + arguments)
                self.assertEqual(got, status, self.text(out))
                self.assertIn(shown, self.text(out))
                last = self.host.requests()[before:]
                self.assertEqual(len(last), 1)
                self.assertEqual((last[0]["method"], last[0]["path"], last[0].get("port")),
                                 request)

    def test_text_outside_the_ansi_code_page_reaches_the_host_as_utf8(self):
        """The manifest makes UTF-8 the programs' code page (Wine honours it, as
        Windows does from 10 1903 on), so the bytes are those sent from Linux."""
        self.start_host([{"method": "POST", "path": "/CuerAutomation", "body": '{"res":200}'},
                         {"method": "GET", "prefix": "/play", "body": "ok"}])
        command = '{"cmd":"playSequence","args":["\u65e5\u672c\u306e\u516c\u6f14"]}'
        plain = "play \u65e5\u672c"
        for arguments, sent in [(["-c", command], ("POST", None, command)),
                                (["-c", plain], ("GET", "/" + plain, ""))]:
            with self.subTest(arguments=arguments):
                status, out, _ = self.cuer(["-i", self.address] + arguments)
                request = self.host.requests()[-1]
                self.assertEqual(status, 0, self.text(out))
                self.assertEqual(request["method"], sent[0])
                if sent[1]:
                    self.assertEqual(urllib.parse.unquote(request["path"]), sent[1])
                self.assertEqual(request["body"], sent[2])

    def test_result_code_other_than_200_ends_with_2(self):
        self.start_host([{"method": "POST", "path": "/CuerAutomation", "body": '{"res":404}'}])
        status, _, _ = self.cuer(["-i", self.address, "-c", '{"cmd":"x"}'])
        self.assertEqual(status, 2)

    def test_host_that_does_not_answer_ends_with_1(self):
        status, _, _ = self.cuer(["-i", self.address, "-c", '{"cmd":"x"}'])
        self.assertEqual(status, 1)


class StartCommand(CuerCase):
    def client_folder(self, with_host_program):
        """cuer.exe in a folder of its own, away from the working folder, so
        that only the search of the client's own folder finds Tessaly.exe."""
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin, exist_ok=True)
        shutil.copy(SETTINGS.cuer, os.path.join(self.bin, "cuer.exe"))
        if with_host_program:
            shutil.copy(SETTINGS.tessaly, os.path.join(self.bin, "Tessaly.exe"))
            with open(os.path.join(self.bin, "Tessaly.address"), "w") as out:
                out.write(self.address)
        return os.path.join(self.bin, "cuer.exe")

    def test_host_program_beside_the_client_is_started_with_its_port(self):
        for switch, argument in [([], "-a"), (["-B"], "-b")]:
            with self.subTest(argument=argument):
                program = self.client_folder(True)
                status, out, _ = self.cuer(
                    ["-i", self.address] + switch +
                    ["-c", '{"cmd":"startTessaly","ifNotRunning":"false"}', "-s", "s.bat"],
                    program=program)
                self.assertEqual(status, 0, self.text(out))
                self.assertIn('{"res":200,"msg":"Tessaly started."}', self.text(out))
                with open(os.path.join(self.bin, "Tessaly.started"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), '"%s" %s' % (
                        windows_path(os.path.join(self.bin, "Tessaly.exe")), argument))
                with open(os.path.join(self.folder, "s.bat"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), "@set msg=Tessaly started.\n@set res=200\n")
                os.remove(os.path.join(self.bin, "Tessaly.started"))
                # The stand-in lives on; the B port case uses another port.

    def test_host_program_is_looked_for_beside_the_client_then_along_the_path(self):
        """Never in the working folder unless PATH names it; started by its full
        path, quoted, whatever the folder's name."""
        # Folders that hold a Tessaly.exe, the PATH entries before Wine's own
        # (<name> stands for that folder of the case, "work" being the working
        # folder and "bin" the client's), and the one started (None: none).
        cases = [
            (["work"], "", None),
            (["work"], ";;", None),
            (["work", "on path"], "<on path>", "on path"),
            (["work", "bin", "on path"], "<on path>", "bin"),
            (["work", "second"], '<first>;"<second>"', "second"),
            (["work"], "<work>", "work"),
        ]
        for number, (holders, path, started) in enumerate(cases):
            with self.subTest(holders=holders, path=path):
                case = os.path.join(self.folder, "case%d" % number)
                for name in ["work", "bin"] + holders:
                    os.makedirs(os.path.join(case, name), exist_ok=True)
                client = os.path.join(case, "bin", "cuer.exe")
                shutil.copy(SETTINGS.cuer, client)
                address = self.new_address()
                for name in holders:
                    shutil.copy(SETTINGS.tessaly, os.path.join(case, name, "Tessaly.exe"))
                    with open(os.path.join(case, name, "Tessaly.address"), "w") as out:
                        out.write(address)
                for name in ["work", "on path", "first", "second"]:
                    path = path.replace("<%s>" % name, windows_path(os.path.join(case, name)))
                status, out, _ = self.cuer(
                    ["-i", address, "-c", '{"cmd":"startTessaly","ifNotRunning":"false"}'],
                    program=client, folder=os.path.join(case, "work"),
                    environment={"WINEPATH": path})
                notes = [name for name in holders
                         if os.path.exists(os.path.join(case, name, "Tessaly.started"))]
                if started is None:
                    self.assertEqual(status, 1, self.text(out))
                    self.assertIn("Unable to start Tessaly.", self.text(out))
                    self.assertEqual(notes, [])
                    continue
                self.assertEqual(status, 0, self.text(out))
                self.assertEqual(notes, [started])
                with open(os.path.join(case, started, "Tessaly.started"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), '"%s" -a' % windows_path(
                        os.path.join(case, started, "Tessaly.exe")))

    def test_host_program_that_cannot_be_started_is_reported(self):
        program = self.client_folder(False)
        status, out, _ = self.cuer(
            ["-i", self.address, "-c", '{"cmd":"startTessaly","ifNotRunning":"false"}'],
            program=program)
        self.assertEqual(status, 1)
        self.assertIn("Unable to start Tessaly.", self.text(out))
        self.assertNotIn("getVersion", self.text(out))


# Member name, value as received, and how the checking batch reads it back:
# "print" compares what `set` prints; "compare" lets cmd.exe compare the
# variable with the same text written into the batch (cmd.exe decodes both
# the same way, so code pages cancel out); "defined" only asks that it is set
# (its bytes above 127 decoded in a double-byte code page are not the text).
SCRIPT_TABLE = [
    ("v01", "50% & more", "print"),
    ("v02", "a|b<c>d^e", "print"),
    ("v03", 'say "a & b"', "print"),
    ("v04", '"x^y" ^ z', "print"),
    ("v05", 'open "a & b', "print"),
    ("v06", "Hey!", "print"),
    ("v07", '"50%" & 5%', "print"),
    ("v08", "100%%", "print"),
    ("v09", "C:\\shows\\a > b.fseq", "print"),
    ("v10", "^^", "print"),
    ('q"n', "a&b", "print"),
    ("v12", 4294967496, "print"),
    ("a:b", "colon", "print"),
    ("a~b", "tilde", "print"),
    ("a%b", "percent", "print"),
    ("x^y&z", "specials", "print"),
    ("(x)", "brackets", "print"),
    ("@x", "at", "print"),
    ("v11", "\u65e5\u672c co", "compare"),
    ("v13", "caf\u00e9", "compare"),
    # A byte above 127 before an escape, a quote, a percent sign, a pipe.
    ("d01", "\u00c1& echo INJECTED", "defined"),
    ("d02", "\u65e5& echo INJECTED", "defined"),
    ("d03", '\u00c1" & echo INJECTED', "defined"),
    ("d04", "\u00e9|echo INJECTED", "defined"),
    ("d05", "\u00c1%PATH%x", "defined"),
    ("d06", '\u00c1"a & b" ^ \u00e9>x& echo INJECTED', "defined"),
    ("d07", "\u00fc\u00c1^& echo INJECTED", "defined"),
    ("\u00e9& echo INJECTED", "name", "none"),
]
# Names cmd.exe would not set as they stand: no line, no variable.
UNSETTABLE = [("", "u01"), ("a=b", "u02"), ("/p k", "u03"), ("/a x", "u04"), (" x", "u05"),
              ("\tx", "u06"), (",x", "u07"), (";x", "u08"), ('"q', "u09")]
# Wine's cmd decodes a script in the ANSI code page of its locale: 1252 (OEM
# 437), 932, 936, 949, 950. It has none of 65001 for that and ignores chcp.
LOCALES = ["C.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8", "ko_KR.UTF-8", "zh_TW.UTF-8"]


def is_ascii(text):
    return all(ord(c) < 128 for c in str(text))


class ScriptUnderCmd(CuerCase):
    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as out:
            out.write(data)

    def run_check(self, lines, locale):
        self.write("check.bat", ("\r\n".join(["@call vars.bat"] + lines + ["@set"]) +
                                 "\r\n").encode("utf-8"))
        env = wine_environment()
        env.update(LC_ALL=locale, LANG=locale)
        done = subprocess.run([SETTINGS.wine, "cmd", "/c", "check.bat"], cwd=self.folder,
                              input=b"", capture_output=True, env=env, timeout=120)
        return done.returncode, done.stdout.decode("utf-8", "replace").split("\r\n")

    def test_every_variable_holds_the_value_as_received_in_every_code_page(self):
        answer = {"res": 200}
        answer.update({name: value for name, value, _ in SCRIPT_TABLE})
        answer.update(dict(UNSETTABLE))
        self.start_host([{"method": "POST", "path": "/CuerAutomation",
                          "body": json.dumps(answer, ensure_ascii=False)}])
        status, out, _ = self.cuer(["-i", self.address, "-c", '{"cmd":"x"}', "-s", "vars.bat"])
        self.assertEqual(status, 0, self.text(out))
        with open(os.path.join(self.folder, "vars.bat"), "rb") as script:
            text = script.read().decode("utf-8")
        for _, value in UNSETTABLE:
            self.assertNotIn(value, text)

        for locale in LOCALES:
            single_byte = locale == "C.UTF-8"
            checks = []
            for name, value, how in SCRIPT_TABLE:
                if how == "compare" and single_byte:
                    checks.append('@if "%%%s%%"=="%s" (echo %s same) else (echo %s differs)' %
                                  (name, value, name, name))
                elif how in ("compare", "defined"):
                    checks.append("@if defined %s (echo %s defined)" % (name, name))
            status, printed = self.run_check(checks, locale)
            with self.subTest(locale=locale):
                self.assertEqual(status, 0)
                self.assertNotIn("INJECTED", printed)
                for _, value in UNSETTABLE:
                    self.assertFalse([line for line in printed if line.endswith("=" + value)])
            for name, value, how in SCRIPT_TABLE:
                with self.subTest(locale=locale, name=name):
                    if how == "print":
                        self.assertIn("%s=%s" % (name, value), printed)
                    elif how == "compare" and single_byte:
                        self.assertIn("%s same" % name, printed)
                    elif how != "none":
                        self.assertIn("%s defined" % name, printed)

    def test_concurrent_writers_leave_one_whole_script(self):
        answers = ["%d" % n * 20000 for n in range(10)]
        self.start_host([{"method": "GET", "path": "/w%d" % n, "body": body}
                         for n, body in enumerate(answers)])
        processes = [subprocess.Popen([SETTINGS.wine, SETTINGS.cuer, "-i", self.address,
                                       "-c", "w%d" % n, "-s", "shared.bat"],
                                      cwd=self.folder, env=wine_environment(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for n in range(len(answers))]
        for process in processes:
            self.assertEqual(process.wait(120), 0)
        with open(os.path.join(self.folder, "shared.bat"), encoding="utf-8") as script:
            self.assertIn(script.read(), answers)
        self.assertEqual(sorted(name for name in os.listdir(self.folder)
                                if name.startswith("shared")), ["shared.bat"])

    def test_device_and_refused_scripts(self):
        self.start_host([{"method": "POST", "path": "/CuerAutomation", "body": '{"res":200}'}])
        os.mkdir(os.path.join(self.folder, "folder"))
        read_only = os.path.join(self.folder, "read-only.bat")
        with open(read_only, "w") as out:
            out.write("@set old=1\n")
        subprocess.run([SETTINGS.wine, "cmd", "/c", "attrib +r read-only.bat"], cwd=self.folder,
                       env=wine_environment(), capture_output=True, timeout=60)
        for script, refused in [("NUL", False), ("folder", True), ("missing\\out.bat", True),
                                ("read-only.bat", True)]:
            with self.subTest(script=script):
                status, out, _ = self.cuer(["-i", self.address, "-c", "{}", "-s", script])
                self.assertEqual(status, 0, self.text(out))
                self.assertIn('{"res":200}', self.text(out))
                self.assertEqual("Failed to write to script file" in self.text(out), refused)
        with open(read_only, encoding="utf-8") as script:
            self.assertEqual(script.read(), "@set old=1\n")


class CodePage(CuerCase):
    """Without the manifest's UTF-8 code page the process has Wine's ANSI code
    page, 1252; with it nothing is refused."""

    def test_command_the_code_page_would_alter_is_not_sent(self):
        self.start_host([{"method": "POST", "path": "/CuerAutomation", "body": '{"res":200}'}])
        for command in ['{"v":"\u65e5\u672c"}', '{"v":"\u0101"}',
                        '{"cmd":"startTessaly","ifNotRunning":"true","v":"\u65e5"}']:
            with self.subTest(command=command):
                status, out, _ = self.cuer(["-i", self.address, "-c", command],
                                           program=SETTINGS.cuer_without_manifest)
                self.assertEqual(status, 1)
                self.assertIn("cannot represent; it was not sent.", self.text(out))
        self.assertEqual(self.host.requests(), [])
        status, out, _ = self.cuer(["-i", self.address, "-c", '{"v":"caf\u00e9"}'],
                                   program=SETTINGS.cuer_without_manifest)
        self.assertEqual(status, 0, self.text(out))
        self.assertEqual(len(self.host.requests()), 1)


def main():
    global SETTINGS
    parser = argparse.ArgumentParser()
    for option in ["--cuer", "--tessaly", "--stand-in", "--wine", "--wineprefix",
                   "--cuer-without-manifest"]:
        parser.add_argument(option, required=True)
    SETTINGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
