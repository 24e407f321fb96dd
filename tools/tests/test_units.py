"""Tests of pelkin_measure.core: sizes and CPU lists as the options take them."""

import unittest

import support  # noqa: F401  (the way to the package)
from pelkin_measure.core.cpus import format_cpus, parse_cpus
from pelkin_measure.core.sizes import parse_sizes


class ParsingTests(unittest.TestCase):
    def test_sizes(self):
        good = {"64": [64], "1,64,4K,64K,1M": [1, 64, 4096, 65536, 1048576],
                "4k, 2m": [4096, 2097152], "0": [0], "2147483647": [2**31 - 1],
                "2047M": [2047 * 2**20], "4KiB,8kiB,1MiB": [4096, 8192, 1048576]}
        for text, sizes in good.items():
            with self.subTest(text=text):
                self.assertEqual(parse_sizes(text), sizes)
        for text in ["", "abc", "-1", "1.5K", "4G", "2048M", "2147483648",
                     "1,,2", "K", "64KB", "64kb", "64KIB", "64iB", "KiB", "4 K", "0x40"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                parse_sizes(text)

    def test_cpu_lists(self):
        allowed = {2, 3, 4, 5, 6}
        self.assertEqual(parse_cpus("2", allowed), {2})
        self.assertEqual(parse_cpus("2-4,6", allowed), {2, 3, 4, 6})
        self.assertEqual(format_cpus({0, 1, 2, 3, 6, 8, 9}), "0-3,6,8-9")
        for text in ["", "x", "1-", "-1", "4-2", "2;3", "7", "5-7"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                parse_cpus(text, allowed)


if __name__ == "__main__":
    unittest.main()
