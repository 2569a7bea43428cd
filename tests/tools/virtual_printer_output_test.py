"""What the virtual printer shows a person watching it: each command by name on a line of its
own, text as text, and for each status query the status it answered or why it stayed silent.
It listens on loopback only."""
import os
import queue
import socket
import subprocess
import sys
import threading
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
    reader = None
    try:
        assert printer.stdout.readline().strip() == "listening"
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            exchange(connection)
        # Read aside, so that output without the awaited line fails the test instead of
        # hanging it.
        arriving = queue.Queue()
        reader = threading.Thread(target=lambda: [arriving.put(line) for line in printer.stdout] and None,
                                  daemon=True)
        reader.start()
        lines = []
        while not lines or not last(lines[-1]):
            try:
                lines.append(arriving.get(timeout=20).rstrip("\n"))
            except queue.Empty:
                raise AssertionError(f"the printer showed no awaited line, only {lines}") from None
        return lines[1:]  # after the connection's heading
    finally:
        printer.kill()
        printer.wait()
        if reader is not None:
            reader.join()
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

    def test_commands_by_what_they_do(self):
        raster = b"\x1dv0\x00\x30\x00\x78\x00" + b"A" * (48 * 120)  # 384 dots by 120 rows
        cases = [
            (b"\x1b-\x01Sale\x1b-\x00\n", ["ESC - 1 (underline on)", "Sale", "ESC - 0 (underline off)"]),
            (b"\x1b-\x32\x1b-\x30", ["ESC - 50 (underline on, 2 dots thick)", "ESC - 48 (underline off)"]),
            # Image data is skipped by its length, however much of it looks like text.
            (b"\x1b*\x21\x02\x00" + b"ABCDEF" + b"Done\n", ["ESC * 33 (bit image 2x24)", "Done"]),
            (b"\x1b*\x00\x03\x00" + b"xyz", ["ESC * 0 (bit image 3x8)"]),
            (raster, ["GS v 0 (raster image 384x120)"]),
            (b"\x1dv0\x33\x01\x00\x02\x00" + b"\xff\xff", ["GS v 0 (raster image 8x2, double size)"]),
            (b"Caf\xe9 \x80\n", ["Caf\\xE9 \\x80"]),
        ]
        for ticket, lines in cases:
            with self.subTest(ticket=ticket[:24]):
                def exchange(connection):
                    connection.sendall(ticket + b"\x1dV\x00")
                    connection.shutdown(socket.SHUT_WR)
                self.assertEqual(shown([], exchange, last=lambda line: line.startswith("GS V")),
                                 lines + ["GS V 0 (cut)"])

    def test_a_command_cut_short_says_so(self):
        cases = [
            (b"\x1d(k\x02", "GS ( 107 2 (incomplete)"),
            (b"\x1d(k\xff\xff1A", "GS ( 107 255 255 (incomplete: function with 65535 data bytes, only 2 arrived)"),
            (b"\x1dv0\x00\x30\x00\x78", "GS v 0 0 48 0 120 (incomplete)"),
            (b"\x1dv0\x00\x30\x00\x78\x00AB", "GS v 0 (incomplete: raster image 384x120, only 2 arrived)"),
            (b"\x1b*\x21\x02\x00ABC", "ESC * 33 (incomplete: bit image 2x24, only 3 arrived)"),
            (b"\x1b*\x21", "ESC * 33 (incomplete)"),
            (b"\x1bE", "ESC E (incomplete)"),
        ]
        for ticket, last_line in cases:
            with self.subTest(ticket=ticket):
                def exchange(connection):
                    connection.sendall(b"Start\n" + ticket)
                    connection.shutdown(socket.SHUT_WR)
                self.assertEqual(shown([], exchange, last=lambda line: "incomplete" in line),
                                 ["Start", last_line])


if __name__ == "__main__":
    PRINTER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
