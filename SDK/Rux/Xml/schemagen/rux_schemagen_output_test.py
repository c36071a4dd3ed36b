#!/usr/bin/env python3
"""The generator's command line against committed copies of what it wrote for real vocabularies:
any change in the generated records shows up here as a diff, and the depfile names every input."""

import difflib
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..', '..'))
ENTRY = os.path.join(HERE, 'rux_schemagen.py')
EXPECTED = os.path.join(HERE, 'testdata', 'expected')

# (schema, the schemas it imports)
VOCABULARIES = [
    ('SDK/Rux/ProtocolStack/RuxPacket.xsd', []),
    ('SDK/Rux/Xml/RuxGenTestBase.xsd', []),
    ('SDK/Rux/Xml/RuxGenTest.xsd', ['SDK/Rux/Xml/RuxGenTestBase.xsd']),
    ('SDK/Rux/Xml/RuxGenTestFamilies.xsd', []),
    ('SDK/Rux/Xml/RuxGenTestNames.xsd', []),
]


def run(*args):
    return subprocess.run([sys.executable, ENTRY] + list(args), capture_output=True, text=True)


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


class GeneratedOutput(unittest.TestCase):
    def generate(self, schema, directory):
        stem = os.path.splitext(os.path.basename(schema))[0]
        depfile = os.path.join(directory, stem + '.d')
        result = run('--output-dir', directory, '--depfile', depfile, os.path.join(ROOT, schema))
        self.assertEqual(result.returncode, 0, result.stderr)
        return stem, depfile

    def assertSameText(self, expected_path, actual_path):
        expected, actual = read(expected_path), read(actual_path)
        if expected != actual:
            diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                        expected_path, actual_path)
            self.fail('generated file differs:\n' + ''.join(list(diff)[:80]))

    def test_files_equal_the_committed_copies(self):
        for schema, _ in VOCABULARIES:
            with self.subTest(schema), tempfile.TemporaryDirectory() as directory:
                stem, _ = self.generate(schema, directory)
                for suffix in ('.h', '.cpp'):
                    self.assertSameText(os.path.join(EXPECTED, stem + suffix),
                                        os.path.join(directory, stem + suffix))

    def test_depfile_names_schemas_imports_and_generator(self):
        package = os.path.join(HERE, 'ruxschemagen')
        modules = [os.path.join(package, f) for f in os.listdir(package) if f.endswith('.py')]
        self.assertGreater(len(modules), 1)
        for schema, imports in VOCABULARIES:
            with self.subTest(schema), tempfile.TemporaryDirectory() as directory:
                stem, depfile = self.generate(schema, directory)
                target, _, inputs = read(depfile).partition(': ')
                self.assertEqual(target, os.path.join(directory, stem + '.h'))
                inputs = inputs.split()
                expected = [os.path.join(ROOT, s) for s in [schema] + imports] + modules + [ENTRY]
                self.assertCountEqual(inputs, expected)

    def test_unchanged_output_keeps_its_time_stamp(self):
        schema = VOCABULARIES[0][0]
        with tempfile.TemporaryDirectory() as directory:
            stem, _ = self.generate(schema, directory)
            header = os.path.join(directory, stem + '.h')
            os.utime(header, ns=(0, 0))
            self.generate(schema, directory)
            self.assertEqual(os.stat(header).st_mtime_ns, 0)

    def test_refused_schema_fails_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as directory:
            schema = os.path.join(directory, 'Bad.xsd')
            with open(schema, 'w', encoding='utf-8') as f:
                f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                        'xmlns:t="urn:t" targetNamespace="urn:t"><xs:complexType name="A">'
                        '<xs:sequence><xs:element name="a" type="t:Nope"/></xs:sequence>'
                        '</xs:complexType></xs:schema>')
            out = os.path.join(directory, 'out')
            result = run('--output-dir', out, '--depfile', os.path.join(out, 'Bad.d'), schema)
            self.assertEqual(result.returncode, 1)
            self.assertIn('rux_schemagen: %s: unknown type Nope' % schema, result.stderr)
            self.assertFalse(os.path.exists(out))


if __name__ == '__main__':
    unittest.main()
