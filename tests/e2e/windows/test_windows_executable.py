"""The Windows executable's own headers, as the loader and Explorer read them."""
import os
import struct
import unittest

BINARY = os.environ.get("BM_BINARY", "")
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


class Executable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (BINARY and os.path.exists(BINARY)):
            raise unittest.SkipTest("BM_BINARY is not set")
        with open(BINARY, "rb") as f:
            cls.image = f.read()
        pe = struct.unpack_from("<I", cls.image, 0x3C)[0]
        sections = struct.unpack_from("<H", cls.image, pe + 6)[0]
        optional_size = struct.unpack_from("<H", cls.image, pe + 20)[0]
        cls.optional = pe + 24
        cls.sections = []
        for i in range(sections):
            at = cls.optional + optional_size + 40 * i
            _, vsize, vaddr, raw_size, raw = struct.unpack_from("<8sIIII", cls.image, at)
            cls.sections.append((vaddr, max(vsize, raw_size), raw))

    def file_offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        self.fail(f"no section holds {rva:#x}")

    def test_main_thread_stack_reserve_is_one_mebibyte(self):
        self.assertEqual(struct.unpack_from("<H", self.image, self.optional)[0], 0x20B, "not a PE32+ image")
        reserve = struct.unpack_from("<Q", self.image, self.optional + 72)[0]
        self.assertEqual(reserve, 1 << 20)

    def test_resources_hold_an_icon_group_and_the_manifest(self):
        # Resource table: the third data directory of a PE32+ optional header.
        rva = struct.unpack_from("<I", self.image, self.optional + 112 + 2 * 8)[0]
        self.assertTrue(rva, "no resources")
        root = self.file_offset(rva)
        named, numbered = struct.unpack_from("<HH", self.image, root + 12)
        types = {struct.unpack_from("<I", self.image, root + 16 + 8 * i)[0] for i in range(named + numbered)}
        self.assertLessEqual({RT_ICON, RT_GROUP_ICON, RT_MANIFEST}, types)


if __name__ == "__main__":
    unittest.main()
