"""What the virtual printer shows a person watching it: each command by name on a line of its
own, text as text, and for each status query the status it answered or why it stayed silent.
It listens on loopback only."""
import os
import socket
import subprocess
import sys
import unittest

PRINTER = None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def shown(options, exchange, last=lambda line: line.startswith("DLE EOT 4") or line.startswith("GS V")):
    """Starts the printer with `options`, lets `exchange` talk to it, and answers the lines it
    showed for that connection, up to the first line for which `last` holds."""
    port = free_port()
    printer = subprocess.Popen([PRINTER, "--listen", "127.0.0.1", "--port", str(port), *options],
                               stdout=subprocess.PIPE, text=True)
    try:
        assert printer.stdout.readline().strip() == "listening"
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            exchange(connection)
        lines = []
        for line in printer.stdout:
            lines.append(line.rstrip("\n"))
            if last(line.rstrip("\n")):
                break
        return lines[1:]  # after the connection's heading
    finally:
        printer.kill()
        printer.wait()
        printer.stdout.close()


def ticket_then_queries(ticket):
    """A confirmed print as the host makes it: the ticket with the printer status query, then
    the paper status query, each waiting a little for its answer."""
    def exchange(connection):
        connection.settimeout(1.5)
        for sent in (ticket + b"\x10\x04\x01", b"\x10\x04\x04"):
            connection.sendall(sent)
            try:
                connection.recv(1)
            except socket.timeout:
                pass
        connection.shutdown(socket.SHUT_WR)
    return exchange


class VirtualPrinterOutput(unittest.TestCase):
    def test_commands_by_name_and_the_status_answered(self):
        ticket = b"\x1b@\x1ba\x01\x1d!\x11CORVANTA\n\x1d!\x00\x1bE\x01Table 4\n\x1bE\x00\x1ba\x00Coffee 2.50\n"
        self.assertEqual(shown([], ticket_then_queries(ticket)), [
            "ESC @ (initialise)",
            "ESC a 1 (centre)",
            "GS ! 17 (character size)",
            "CORVANTA",
            "GS ! 0 (character size)",
            "ESC E 1 (bold on)",
            "Table 4",
            "ESC E 0 (bold off)",
            "ESC a 0 (left)",
            "Coffee 2.50",
            "DLE EOT 1 (printer status query) -> answered 0x12 (online)",
            "DLE EOT 4 (paper status query) -> answered 0x12 (paper present)",
        ])

    def test_each_scripted_status(self):
        cases = [
            (["--status", "0x1A"], "DLE EOT 1 (printer status query) -> answered 0x1A (offline)",
             "DLE EOT 4 (paper status query) -> answered 0x12 (paper present)"),
            (["--paper", "0x72"], "DLE EOT 1 (printer status query) -> answered 0x12 (online)",
             "DLE EOT 4 (paper status query) -> answered 0x72 (paper out)"),
            (["--paper", "none"], "DLE EOT 1 (printer status query) -> answered 0x12 (online)",
             "DLE EOT 4 (paper status query) -> stayed silent (--paper none)"),
            (["--silent"], "DLE EOT 1 (printer status query) -> stayed silent (--silent)",
             "DLE EOT 4 (paper status query) -> stayed silent (--silent)"),
        ]
        for options, printer_line, paper_line in cases:
            with self.subTest(options=options):
                self.assertEqual(shown(options, ticket_then_queries(b"Hi\n")), ["Hi", printer_line, paper_line])

    def test_a_cut_is_a_line_of_its_own(self):
        def exchange(connection):
            connection.sendall(b"Total 9.50\n\x1bd\x03\x1dV\x42\x00")
            connection.shutdown(socket.SHUT_WR)
        lines = shown([], exchange)
        self.assertEqual(lines[0], "Total 9.50")
        self.assertEqual(lines[-1], "GS V 66 0 (cut)")

    def test_a_command_inside_a_line_adds_no_blank_line(self):
        # The paper has "Bold", then one blank line; the bold command between them is no line.
        cases = [
            (b"Bold\x1bE\x00\n\n", ["Bold", "ESC E 0 (bold off)", "LF (blank line)"]),
            (b"Tot\x1bE\x01al\n\n", ["Tot", "ESC E 1 (bold on)", "al", "LF (blank line)"]),
            (b"\n\n", ["LF (blank line)", "LF (blank line)"]),
            # A feed prints the line itself: the line feed after it is a blank line of its own.
            (b"Sum\x1bd\x01\n", ["Sum", "ESC d 1 (feed lines)", "LF (blank line)"]),
        ]
        for ticket, lines in cases:
            with self.subTest(ticket=ticket):
                self.assertEqual(shown([], ticket_then_queries(ticket)), lines + [
                    "DLE EOT 1 (printer status query) -> answered 0x12 (online)",
                    "DLE EOT 4 (paper status query) -> answered 0x12 (paper present)",
                ])

    def test_answers_to_queries_inside_a_command_are_shown(self):
        # The printer answers a DLE EOT wherever it falls; one inside a function's data is
        # still an answer the sender got.
        ticket = b"A\n\x1d(k\x04\x001\x10\x04\x01B\n"
        self.assertEqual(shown([], ticket_then_queries(ticket)), [
            "A",
            "GS ( 107 4 0 (function with 4 data bytes)",
            "DLE EOT 1 (printer status query, inside the command above) -> answered 0x12 (online)",
            "B",
            "DLE EOT 1 (printer status query) -> answered 0x12 (online)",
            "DLE EOT 4 (paper status query) -> answered 0x12 (paper present)",
        ])

    def test_thousands_of_queries_each_beside_its_answer(self):
        count = 3000
        def exchange(connection):
            connection.sendall(b"".join(b"Line %d\n\x10\x04%c" % (n, 1 if n % 2 else 4) for n in range(count))
                               + b"\x1dV\x00")
            connection.shutdown(socket.SHUT_WR)
            received = 0
            while received < count:
                got = connection.recv(4096)
                self.assertTrue(got, "the printer closed before answering every query")
                received += len(got)
        lines = shown([], exchange, last=lambda line: line.startswith("GS V"))
        expected = []
        for n in range(count):
            expected.append(f"Line {n}")
            expected.append("DLE EOT 1 (printer status query) -> answered 0x12 (online)" if n % 2 else
                            "DLE EOT 4 (paper status query) -> answered 0x12 (paper present)")
        self.assertEqual(lines, expected + ["GS V 0 (cut)"])


if __name__ == "__main__":
    PRINTER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
