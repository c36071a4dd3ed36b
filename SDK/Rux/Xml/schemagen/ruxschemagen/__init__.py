"""Generates the C-style records of one XML vocabulary from its W3C XML Schema file.

For the schema file DIR/<Stem>.xsd it writes <Stem>.h and <Stem>.cpp: one record per complex type,
one choice record per choice, one 32-bit enumeration per enumerated simple type, the vector
instances of repeated members, the static descriptors and parse callbacks that the schema-driven
parser (RuxXsdParser.h) reads, one writer per type built on the XML writing primitives
(RuxXmlWriter.h), and a document interface per global element. The generated code relies on
RuxXsdGenerated.h. Python 3.9 or later, standard library only; cmake/RuxSchemaGen.cmake runs
SDK/Rux/Xml/schemagen/rux_schemagen.py, the entry point of this package, at build time.

The schema is ordinary XSD (so xmllint --schema checks documents against the same file), in this
subset:
  - named xs:complexType with xs:sequence or xs:choice content, xs:complexContent/xs:extension of
    another complex type, or xs:simpleContent/xs:extension of a built-in simple type; attributes;
  - local xs:element with a type= (built-in, enumeration or complex type), minOccurs, maxOccurs;
  - a nested xs:sequence with minOccurs 0 or maxOccurs above 1 becomes a record of its own
    (gen:type names it, gen:name names the member), and so does a required one that gen:type
    names (XSD 1.0 allows no xs:all inside a sequence: such a group of its own is written as a
    sequence); the parser reads it as a group with an object of its own, as leniently as its
    type; other nested sequences are flattened;
  - xs:choice (gen:type names the choice record, gen:name the member; anonymous choices are called
    RuxXsdChoice<Type> and choice); an alternative occurs at least once, and only an alternative
    of a choice that occurs once may repeat (its arm is then the vector of its items, for the
    catch-all the kept elements; the parser keeps such an alternative open for its further
    occurrences);
  - xs:any is the catch-all element "unparsed" (kept XML); the attribute named "unparsedAttr" is
    the catch-all attribute; after an optional or repeated element an xs:any must be
    namespace="##other" (with ##any that element would match both, and xmllint refuses the schema
    as not deterministic); a catch-all comes last, except that a choice with a catch-all
    alternative may be followed by further catch-alls (they take what follows a known
    alternative);
  - named xs:simpleType restricting a built-in type: with xs:enumeration on a string type it becomes
    an enumeration, otherwise the base type (facets are not checked);
  - xs:import with schemaLocation makes another generated vocabulary's types usable here.
Annotations, as attributes of namespace urn:nabro:schemagen (prefix gen: below):
  on xs:schema    gen:style   "encode" (default) or "write": the family of operation names
                  gen:prefix  namespace prefix written by the document writer's namespace form
                  gen:init    X gives the counted module initialisation XInitialize/XUninitialize
                  gen:also    the other family: its names of construction (Construct forms and
                              the default constructor), of the writers and of the document
                              interface, and of the enumerations' conversions, as inline
                              forwarders; member accessors keep the vocabulary's own family (a
                              text getter is named alike in both with another result). A name
                              that would stand for two operations with the same parameters is
                              refused
                  gen:names   "role=word ...": a naming table over the family's words, for the
                              roles it lists. Suffixes (a suffix may be empty): textGet, stringGet
                              (the text and RuxString getters of a string), textSet, stringSet
                              (its setters, and a choice's Construct<Alternative> forms). Whole
                              names after the type's: construct, constructText (Construct from
                              RuxString and from texts), defaultCtor, assignContent (the
                              assignment that keeps attributes), writer, enumParse, enumAppend,
                              enumName (an enumeration's conversions and its value's name),
                              choiceKind, choiceKindName (a choice's kind getter and kind name),
                              choiceKindType (names the kinds' enum <Choice><word> : uint32_t,
                              anonymous otherwise), docParseBuffer, docParseCStr, docDestroy,
                              docWrite (the document interface). Behaviour words: kindConstant
                              asWritten (default: <CHOICE>_<element as written>) or lowerFirst
                              (the element name with its first letter lowered);
                              enumAppendOutOfRange output (default: the append answers the
                              output unchanged for a value outside the list) or null (it answers
                              null, appending nothing; the writer still writes the element empty
                              and succeeds); valueSetterResult void (default: the setter of a
                              required number, boolean or enumeration answers nothing) or member
                              (it answers the member); assignContentOn attributes (default:
                              only a type with attributes has the assignment that keeps them) or
                              everyType (every record type has it; without attributes it equals
                              Assign). An unknown role or word, a role given
                              twice, or two roles (or a role and a fixed operation such as
                              Assign) that would give one type one name is refused; the two
                              document parsers differ in parameters and may share a name. The
                              other family of gen:also keeps its own words
                  gen:barePrefix "write": a prefix given to a writer without a namespace is
                              written on both tags of the element named, without a declaration
                              (the element stands inside one that declares the prefix). Without
                              it a prefix is written only together with a namespace, on the start
                              tag and the end tag alike
  on xs:element   gen:alias   short name (read always, written in compact mode)
                  gen:name    the member's C name (default: the element name)
                  gen:version (global elements) the protocol version the root's version attribute
                              must carry
                  gen:forward (global elements) "Op=Extra ...": as on complexType, for the
                              document interface (GetSchema, the parsers, Destroy, the writer)
  on xs:attribute gen:name
  on xs:any       gen:name    the catch-all member's C name (default: unparsed)
  on xs:sequence  gen:type, gen:name (required on a repeated or optional nested sequence; on a
                              required one they make it a record of its own)
  on xs:choice    gen:type, gen:name, gen:vector
                  gen:forward="Op=Extra ...": as on complexType, for the choice's construction,
                              copy, kind, kind name (GetKind, GetName) and writer
  on xs:extension gen:name    of a complex base: the base part's name in accessor names (default:
                              the base type's name without gen:prefix, first letter lower case);
                              of a simple base: the C name of the text member (default: text)
  on simpleType  gen:forward="Op=Extra ...": as on complexType, for an enumeration's operations
                              (construction, copy, conversions, GetName, Validate, writer)
  on types        gen:vector="true": declare the type's vector although no member here repeats it
  on complexType  gen:listWriter="Name": Name(list, name, prefix, ns, compact, output) writes every
                              item of the type's vector as an element of that name; an item that
                              fails does not stop the others, and the result is true
                  gen:attributeRecord="Name": the type's attributes are held in the public
                              record Name (the values and their presence word; the record's
                              member attributes_) with NameConstructDefault (in the family's word:
                              attributes absent, the allocator for required strings),
                              NameConstructCopy, NameAssign and NameDestruct, which the type's own
                              construction, copy, assignment and destruction use. Without it the
                              attribute record is internal (<Type>Attributes_)
                  gen:lenient="true": the parser does not enforce the minimum occurrences of the
                              type's own elements (a member that is absent, or that follows an
                              unknown element and so lands in the catch-all, reads as its
                              default); the record and the schema keep them required
                  gen:forward="Op=Extra ...": Extra as a further name of the type's operation
                              Op (TypeOp forwards from TypeExtra, same signature); refused where
                              Op does not exist or Extra is taken. Extra written "::Name" is the
                              whole name Name, not a suffix of the type's (a document interface
                              named after the vocabulary: EncodeRoot=::SettingsSettingsEncodeRoot)

Layout: loader reads the schema into the model (model: types, members, content particles; naming:
the operation names of both families and their signatures); the emitters write one construct each
(enums, choices, records, forwarders, writers, descriptors, documents; families: the further names
of gen:also, gen:listWriter and gen:forward) into the two files that generator lays out.
"""

import argparse
import glob
import os
import sys

from . import generator
from .loader import Loader
from .model import SchemaError

__all__ = ['SchemaError', 'generate', 'load', 'main']

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
ENTRY = os.path.join(os.path.dirname(PACKAGE_DIR), 'rux_schemagen.py')


def load(path):
    """The schema of that file with the schemas it imports; SchemaError when it is refused."""
    return Loader().load(path)


def generate(schema):
    """(header text, implementation text) of a loaded schema; SchemaError when it is refused."""
    return generator.header(schema), generator.source(schema)


def generator_files():
    """The files whose change changes what the generator writes."""
    return sorted(glob.glob(os.path.join(PACKAGE_DIR, '*.py'))) + \
        ([ENTRY] if os.path.exists(ENTRY) else [])


def write_if_changed(path, text):
    # An unchanged file keeps its time stamp, so nothing that includes it is rebuilt.
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def depfile_path(path):
    return path.replace(' ', '\\ ')


def main(argv):
    parser = argparse.ArgumentParser(prog='rux_schemagen', description=__doc__.split('\n')[0])
    parser.add_argument('schema')
    parser.add_argument('--output-dir', default='.')
    parser.add_argument('--depfile')
    args = parser.parse_args(argv)
    try:
        schema = load(args.schema)
        header, source = generate(schema)
    except SchemaError as error:
        print('rux_schemagen: %s' % error, file=sys.stderr)
        return 1
    os.makedirs(args.output_dir, exist_ok=True)
    header_path = os.path.join(args.output_dir, schema.stem + '.h')
    write_if_changed(header_path, header)
    write_if_changed(os.path.join(args.output_dir, schema.stem + '.cpp'), source)
    if args.depfile:
        # The imported schemas are listed too: editing one regenerates this vocabulary.
        inputs = schema.all_files() + generator_files()
        with open(args.depfile, 'w', encoding='utf-8') as f:
            f.write('%s: %s\n' % (depfile_path(header_path),
                                  ' '.join(depfile_path(p) for p in inputs)))
    return 0
