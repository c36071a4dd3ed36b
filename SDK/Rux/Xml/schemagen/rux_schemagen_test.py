#!/usr/bin/env python3
"""Schemas the generator must refuse, each with the message that tells the author why."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ruxschemagen  # noqa: E402

HEAD = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:gen="urn:nabro:schemagen" '
        'xmlns:t="urn:t" targetNamespace="urn:t">')
ITEM = '<xs:complexType name="Item"><xs:sequence><xs:element name="v" type="xs:int"/>' \
       '</xs:sequence></xs:complexType>'

CASES = [
    ('catch-all before the end',
     '<xs:complexType name="A"><xs:sequence><xs:any/><xs:element name="b" type="xs:int"/>'
     '</xs:sequence></xs:complexType>',
     'A: a catch-all (xs:any, or a choice with one) must come last'),
    ('choice with a kept-XML alternative before the end',
     '<xs:complexType name="A"><xs:sequence><xs:choice gen:name="c"><xs:any/>'
     '<xs:element name="x" type="xs:int"/></xs:choice><xs:element name="b" type="xs:int"/>'
     '</xs:sequence></xs:complexType>',
     'A: a catch-all (xs:any, or a choice with one) must come last'),
    ('elements added to a base that keeps unknown elements',
     '<xs:complexType name="B"><xs:sequence><xs:any minOccurs="0"/></xs:sequence>'
     '</xs:complexType><xs:complexType name="D"><xs:complexContent><xs:extension base="t:B">'
     '<xs:sequence><xs:element name="x" type="xs:int"/></xs:sequence></xs:extension>'
     '</xs:complexContent></xs:complexType>',
     'D cannot add elements to B, whose catch-all would take them'),
    ('optional group without a record name',
     '<xs:complexType name="A"><xs:sequence><xs:sequence minOccurs="0" gen:name="g">'
     '<xs:element name="x" type="xs:int"/></xs:sequence></xs:sequence></xs:complexType>',
     'a repeated or optional sequence needs gen:type'),
    ('two members with one C name',
     '<xs:complexType name="A"><xs:sequence><xs:element name="a-b" type="xs:int"/>'
     '<xs:element name="a_b" type="xs:int"/></xs:sequence></xs:complexType>',
     'A: two members share a C name (use gen:name)'),
    ('unknown type',
     '<xs:complexType name="A"><xs:sequence><xs:element name="a" type="t:Nope"/>'
     '</xs:sequence></xs:complexType>',
     'unknown type Nope'),
    ('type containing itself',
     '<xs:complexType name="A"><xs:sequence><xs:element name="a" type="t:A" minOccurs="0"/>'
     '</xs:sequence></xs:complexType>',
     'type A contains itself'),
    ('any attribute instead of the named catch-all',
     '<xs:complexType name="A"><xs:anyAttribute/></xs:complexType>',
     'declare the catch-all as <xs:attribute name="unparsedAttr" type="xs:string"/>'),
    ('optional alternative',
     '<xs:complexType name="A"><xs:choice gen:name="c"><xs:element name="x" type="xs:int" '
     'minOccurs="0"/></xs:choice></xs:complexType>',
     'alternative x must occur at least once'),
    ('repeated alternative of a repeated choice',
     '<xs:complexType name="A"><xs:choice gen:name="c" maxOccurs="2"><xs:element name="x" '
     'type="xs:int" maxOccurs="2"/></xs:choice></xs:complexType>',
     'alternative x must occur once'),
    ('repeated kept-XML alternative of a repeated choice',
     '<xs:complexType name="A"><xs:choice gen:name="c" maxOccurs="2"><xs:element name="x" '
     'type="xs:int"/><xs:any maxOccurs="2"/></xs:choice></xs:complexType>',
     'alternative unparsed must occur once'),
    ('catch-all choice before an element after a catch-all',
     '<xs:complexType name="A"><xs:sequence><xs:choice gen:name="c"><xs:any/>'
     '<xs:element name="x" type="xs:int"/></xs:choice><xs:any minOccurs="0"/>'
     '<xs:element name="b" type="xs:int"/></xs:sequence></xs:complexType>',
     'A: a catch-all (xs:any, or a choice with one) must come last'),
    ('version check without a version attribute',
     ITEM + '<xs:element name="item" type="t:Item" gen:version="1"/>',
     'root item: gen:version needs a numeric version attribute'),
    ('vector of data buffers',
     '<xs:complexType name="A"><xs:sequence><xs:element name="d" type="xs:base64Binary" '
     'maxOccurs="2"/></xs:sequence></xs:complexType>',
     'A: no vector of RuxDataBuffer exists'),
    ('member that hides an accessor of the base',
     '<xs:complexType name="B"><xs:sequence><xs:element name="x" type="xs:int"/></xs:sequence>'
     '</xs:complexType><xs:complexType name="D"><xs:complexContent><xs:extension base="t:B">'
     '<xs:sequence><xs:element name="x" type="xs:int"/></xs:sequence></xs:extension>'
     '</xs:complexContent></xs:complexType>',
     "DGetX would hide the base's accessor"),
    ('attribute of a complex type',
     ITEM + '<xs:complexType name="A"><xs:attribute name="a" type="t:Item"/></xs:complexType>',
     'attribute a: simple types and enumerations only'),
    ('attribute record of a type without attributes',
     '<xs:complexType name="A" gen:attributeRecord="AAttrs"><xs:sequence><xs:element name="x" '
     'type="xs:int"/></xs:sequence></xs:complexType>',
     'A: gen:attributeRecord on a type without attributes'),
    ('attribute record without a C name',
     '<xs:complexType name="A" gen:attributeRecord="A-1"><xs:attribute name="a" '
     'type="xs:int"/></xs:complexType>',
     'A: "A-1" is no name for gen:attributeRecord'),
    ('attribute record named like a type',
     ITEM + '<xs:complexType name="A" gen:attributeRecord="Item"><xs:attribute name="a" '
     'type="xs:int"/></xs:complexType>',
     'two types are called Item'),
    ('repeated top-level sequence',
     '<xs:complexType name="A"><xs:sequence maxOccurs="2"><xs:element name="x" type="xs:int"/>'
     '</xs:sequence></xs:complexType>',
     'A: a repeated top-level sequence is not supported'),
    ('one type for two roots',
     ITEM + '<xs:element name="a" type="t:Item"/><xs:element name="b" type="t:Item"/>',
     'type Item is the type of two roots'),
    ('any element after an optional one',
     '<xs:complexType name="A"><xs:sequence><xs:element name="b" type="xs:int" minOccurs="0"/>'
     '<xs:any/></xs:sequence></xs:complexType>',
     'A: the xs:any after the optional element b must be namespace="##other": with ##any an '
     'element b matches both, and the schema is not deterministic'),
    ('further name of an operation the type lacks',
     '<xs:complexType name="A" gen:forward="AssignContent=Other"><xs:sequence>'
     '<xs:element name="b" type="xs:int"/></xs:sequence></xs:complexType>',
     'gen:forward names AssignContent, which A does not have'),
    ('further name that is taken',
     '<xs:complexType name="A" gen:forward="Assign=ConstructCopy"><xs:sequence>'
     '<xs:element name="b" type="xs:int"/></xs:sequence></xs:complexType>',
     'AConstructCopy would name two operations with the parameters (A*, const A*)'),
    ('whole further name that is empty',
     '<xs:complexType name="A" gen:forward="Assign=::"><xs:sequence>'
     '<xs:element name="b" type="xs:int"/></xs:sequence></xs:complexType>',
     'A: gen:forward takes Operation=Name pairs'),
    ('whole further name that is taken',
     '<xs:complexType name="A" gen:forward="Assign=::AConstructCopy"><xs:sequence>'
     '<xs:element name="b" type="xs:int"/></xs:sequence></xs:complexType>',
     'AConstructCopy would name two operations with the parameters (A*, const A*)'),
    ('further name of an operation the choice lacks',
     '<xs:complexType name="A"><xs:choice gen:type="C" gen:name="c" gen:forward="GetKinds=X">'
     '<xs:element name="x" type="xs:int"/></xs:choice></xs:complexType>',
     'gen:forward names GetKinds, which C does not have'),
    ('further name of an enumeration that is taken',
     '<xs:simpleType name="E" gen:forward="Assign=ConstructCopy"><xs:restriction '
     'base="xs:string"><xs:enumeration value="a"/></xs:restriction></xs:simpleType>',
     'EConstructCopy would name two operations with the parameters (E*, const E*)'),
    ('list writer without a vector',
     '<xs:complexType name="A" gen:listWriter="AsWrite"><xs:sequence>'
     '<xs:element name="b" type="xs:int"/></xs:sequence></xs:complexType>',
     'A: gen:listWriter needs the type\'s vector'),
]

# Schemas in the "write" family that also offer the "encode" names.
ALSO_HEAD = HEAD.replace('targetNamespace', 'gen:style="write" gen:also="encode" targetNamespace')
ALSO_CASES = [
    ('an alternative whose encode name is another alternative\'s write name',
     '<xs:complexType name="A"><xs:choice gen:type="C" gen:name="c">'
     '<xs:element name="x" type="xs:string"/><xs:element name="xWithString_" type="xs:string"/>'
     '</xs:choice></xs:complexType>',
     'CConstructXWithString_ would name two operations with the parameters '
     '(C*, const RuxString*, RuxAllocator*)'),
]


# Naming tables (gen:names) the generator must refuse: (what, table, message).
NAMES_CASES = [
    ('unknown role', 'textGet= getterSuffix=X', 'gen:names: unknown role getterSuffix'),
    ('unknown behaviour word', 'enumAppendOutOfRange=empty',
     'gen:names: enumAppendOutOfRange is output or null, not "empty"'),
    ('unknown kind constant word', 'kindConstant=upper',
     'gen:names: kindConstant is asWritten or lowerFirst, not "upper"'),
    ('a word that is no C name', 'writer=En-code', 'gen:names: "En-code" is no name for writer'),
    ('an empty whole name', 'writer=', 'gen:names: "" is no name for writer'),
    ('a pair without a word', 'writer', 'gen:names takes role=word pairs, not "writer"'),
    ('a role given twice', 'writer=A writer=B', 'gen:names gives writer twice'),
    ('two getters with one name', 'textGet= stringGet=',
     'gen:names: textGet and stringGet would both give the bare name'),
    ('two writers with one name', 'writer=Put docWrite=Put',
     'gen:names: writer and docWrite would both give Put'),
    ('a role named like a fixed operation', 'assignContent=Assign',
     'gen:names: Assign and assignContent would both give Assign'),
    ('the choice\'s kind and its name', 'choiceKind=Kind choiceKindName=Kind',
     'gen:names: choiceKind and choiceKindName would both give Kind'),
    ('a table role giving a family\'s word', 'enumName=Parse',
     'gen:names: enumParse and enumName would both give Parse'),
]

class Refusals(unittest.TestCase):
    def generate(self, body, imported=None):
        with tempfile.TemporaryDirectory() as directory:
            if imported:
                with open(os.path.join(directory, 'Base.xsd'), 'w') as f:
                    f.write(imported)
            path = os.path.join(directory, 'Test.xsd')
            with open(path, 'w') as f:
                f.write(HEAD + body + '</xs:schema>')
            ruxschemagen.generate(ruxschemagen.load(path))

    def test_refusals(self):
        for what, body, message in CASES:
            with self.subTest(what):
                with self.assertRaises(ruxschemagen.SchemaError) as caught:
                    self.generate(body)
                self.assertIn(message, str(caught.exception))

    def schema_text(self, head_attributes, body):
        return HEAD.replace('targetNamespace', head_attributes + ' targetNamespace') + body + \
            '</xs:schema>'

    def load_text(self, text):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, 'Test.xsd')
            with open(path, 'w') as f:
                f.write(text)
            return path, ruxschemagen.generate(ruxschemagen.load(path))

    def test_refused_naming_tables_name_the_file_and_the_clash(self):
        for what, table, message in NAMES_CASES:
            with self.subTest(what):
                with self.assertRaises(ruxschemagen.SchemaError) as caught:
                    self.load_text(self.schema_text(
                        'gen:style="write" gen:names="%s"' % table, ITEM))
                self.assertIn(message, str(caught.exception))
                self.assertIn('Test.xsd: ', str(caught.exception))

    def test_bare_prefix_takes_one_word(self):
        with self.assertRaises(ruxschemagen.SchemaError) as caught:
            self.load_text(self.schema_text('gen:barePrefix="yes"', ITEM))
        self.assertIn('gen:barePrefix is "write"', str(caught.exception))

    def test_end_tag_carries_the_prefix_exactly_when_the_start_tag_does(self):
        _, (_, plain) = self.load_text(self.schema_text('', ITEM))
        _, (_, bare) = self.load_text(self.schema_text('gen:barePrefix="write"', ITEM))
        self.assertIn('RuxXmlWriteStartTagOpen(name, prefix, ns, output)', plain)
        self.assertIn('RuxXmlWriteEndTag(name, ns && *ns ? prefix : nullptr, output)', plain)
        self.assertIn('RuxXmlWriteBareStartTagOpen(name, prefix, ns, output)', bare)
        self.assertIn('RuxXmlWriteEndTag(name, prefix, output)', bare)

    def test_root_of_an_imported_type_calls_that_vocabulary_s_writer(self):
        base = HEAD + ITEM + '</xs:schema>'
        body = ('<xs:import namespace="urn:b" schemaLocation="Base.xsd"/>'
                '<xs:element name="item" type="b:Item"/>')
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, 'Base.xsd'), 'w') as f:
                f.write(base.replace('"urn:t"', '"urn:b"'))
            path = os.path.join(directory, 'Test.xsd')
            with open(path, 'w') as f:
                f.write(HEAD.replace('targetNamespace', 'xmlns:b="urn:b" gen:style="write" '
                                     'targetNamespace') + body + '</xs:schema>')
            _, source = ruxschemagen.generate(ruxschemagen.load(path))
        self.assertIn('bool ItemWriteDocument(const Item* record', source)
        self.assertIn('return record && output &&\n           ItemEncode(record, "item"', source)

    def test_further_names_of_choices_and_enumerations(self):
        body = ('<xs:simpleType name="E" gen:forward="GetName=ToCStr Xml2C=ConvXml2C">'
                '<xs:restriction base="xs:string"><xs:enumeration value="a"/></xs:restriction>'
                '</xs:simpleType><xs:complexType name="A"><xs:choice gen:type="C" gen:name="c" '
                'gen:forward="GetKind=GetType GetName=TypeToCStr"><xs:element name="x" '
                'type="t:E"/></xs:choice></xs:complexType><xs:element name="a" type="t:A" '
                'gen:forward="Destroy=Delete CreateFromXml=CreateFromXmlCStr '
                'EncodeRoot=::TEncodeRoot GetSchema=::TGetSchema"/>')
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, 'Test.xsd')
            with open(path, 'w') as f:
                f.write(HEAD + body + '</xs:schema>')
            header, _ = ruxschemagen.generate(ruxschemagen.load(path))
        for forwarder in ['inline uint32_t CGetType(const C* choice)\n{\n'
                          '    return CGetKind(choice);',
                          'inline const char* CTypeToCStr(uint32_t kind)\n{\n'
                          '    return CGetName(kind);',
                          'inline const char* EToCStr(E value)\n{\n    return EGetName(value);',
                          'inline void EConvXml2C(E* value, const RuxString* text)\n{\n'
                          '    EXml2C(value, text);',
                          'inline void ADelete(A* record)\n{\n    ADestroy(record);',
                          'inline A* ACreateFromXmlCStr(const char* text, RuxAllocator* allocator)'
                          '\n{\n    return ACreateFromXml(text, allocator);',
                          'inline bool TEncodeRoot(const A* record, bool withNamespace, '
                          'bool compact, RuxString* output)\n{\n'
                          '    return AEncodeRoot(record, withNamespace, compact, output);',
                          'inline const RuxXsdSchema* TGetSchema(void)\n{\n'
                          '    return AGetSchema();']:
            self.assertIn(forwarder, header)

    def test_choice_keeping_every_unknown_element_before_a_trailing_catch_all(self):
        # An unknown body keeps itself and every later sibling in the choice's vector; after a
        # known body, unknown elements go to the record's own catch-all.
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="v" type="xs:int"/>'
                '<xs:choice gen:type="B" gen:name="body"><xs:element name="x" type="xs:int"/>'
                '<xs:any maxOccurs="unbounded"/></xs:choice><xs:any minOccurs="0" '
                'maxOccurs="unbounded"/></xs:sequence></xs:complexType>')
        _, (header, source) = self.load_text(HEAD + body + '</xs:schema>')
        self.assertIn('        RuxVector_RuxString unparsed;\n    } value_;', header)
        self.assertIn('return RuxXsdWriteRawVector(&choice->value_.unparsed, output);', source)
        self.assertIn('.name = "unparsed", .minOccurs = 1, .maxOccurs = RUX_XSD_UNBOUNDED', source)

    def test_lenient_type_reads_its_members_as_optional(self):
        def source(annotation):
            body = ('<xs:complexType name="A"%s><xs:sequence><xs:element name="must" '
                    'type="xs:string"/></xs:sequence></xs:complexType>' % annotation)
            with tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, 'Test.xsd')
                with open(path, 'w') as f:
                    f.write(HEAD + body + '</xs:schema>')
                return ruxschemagen.generate(ruxschemagen.load(path))
        strict_header, strict = source('')
        lenient_header, lenient = source(' gen:lenient="true"')
        self.assertIn('.name = "must", .minOccurs = 1', strict)
        self.assertIn('.name = "must", .minOccurs = 0', lenient)
        self.assertIn('.kind = RUX_XSD_KIND_SEQUENCE, .name = "", .minOccurs = 0', lenient)
        # The record keeps the member required: same constructor, no presence bit.
        self.assertEqual(strict_header, lenient_header)

    def test_required_nested_sequence_named_by_gen_type_is_a_record_of_its_own(self):
        def generated(annotation, group):
            body = ('<xs:complexType name="A"%s><xs:sequence><xs:sequence%s>'
                    '<xs:element name="x" type="xs:string"/><xs:element name="y" type="xs:int"/>'
                    '</xs:sequence><xs:element name="z" type="xs:int"/></xs:sequence>'
                    '</xs:complexType>' % (annotation, group))
            return self.load_text(HEAD + body + '</xs:schema>')[1]
        header, source = generated('', ' gen:type="AMembers" gen:name="members"')
        self.assertIn('// Group AMembers.\nstruct AMembers\n{\n    RuxString x;\n    RuxInt y;',
                      header)
        self.assertIn('struct A\n{\n    AMembers members;\n    RuxInt z;\n    RuxAllocator* '
                      'allocator_;\n};', header)
        # Required: Construct takes it, and the parser requires the group once.
        self.assertIn('A* AConstruct(A* record, const AMembers* members, RuxInt z, RuxAllocator* '
                      'allocator);', header)
        self.assertIn('.kind = RUX_XSD_KIND_GROUP, .name = "", .minOccurs = 1, .maxOccurs = 1',
                      source)
        self.assertIn('.name = "x", .minOccurs = 1', source)
        # A lenient type reads its group, and the group's members, as optional.
        _, lenient = generated(' gen:lenient="true"', ' gen:type="AMembers" gen:name="members"')
        self.assertIn('.kind = RUX_XSD_KIND_GROUP, .name = "", .minOccurs = 0, .maxOccurs = 1',
                      lenient)
        self.assertIn('.name = "x", .minOccurs = 0', lenient)
        # Without gen:type the sequence is flattened into its parent.
        flat_header, flat = generated('', '')
        self.assertIn('struct A\n{\n    RuxString x;\n    RuxInt y;\n    RuxInt z;', flat_header)
        self.assertNotIn('RUX_XSD_KIND_GROUP', flat)

    def test_attribute_record_of_its_own(self):
        body = ('<xs:complexType name="A" gen:attributeRecord="AAttrs"><xs:sequence>'
                '<xs:element name="x" type="xs:int"/></xs:sequence>'
                '<xs:attribute name="flag" type="xs:boolean"/>'
                '<xs:attribute name="id" type="xs:string" use="required"/></xs:complexType>')
        header, source = self.load_text(HEAD + body + '</xs:schema>')[1]
        self.assertIn('struct AAttrs\n{\n    RuxBool flag;\n    RuxString id;\n    uint32_t '
                      'presence_;\n};', header)
        for declaration in ['AAttrs* AAttrsConstructDefaultInternal_(AAttrs* attributes, '
                            'RuxAllocator* allocator);',
                            'AAttrs* AAttrsConstructCopy(AAttrs* attributes, const AAttrs* '
                            'source);',
                            'AAttrs* AAttrsAssign(AAttrs* attributes, const AAttrs* source);',
                            'void AAttrsDestruct(AAttrs* attributes);',
                            '    AAttrs attributes_;\n    RuxAllocator* allocator_;']:
            self.assertIn(declaration, header)
        self.assertNotIn('AAttributes_', header)
        # The type's own operations go through those of its attribute record.
        self.assertIn('AAttrsConstructDefaultInternal_(&record->attributes_, allocator);', source)
        self.assertIn('return AAttrsAssign(&record->attributes_, &source->attributes_) != nullptr;',
                      source)
        self.assertIn('AAttrsDestruct(&record->attributes_);', source)
        self.assertIn('RuxXsdValueConstructDefault(&attributes->id, allocator);', source)
        self.assertIn('RuxXsdAssignOptional(&attributes->flag, &attributes->presence_, '
                      '&source->flag, source->presence_, 0x1u)', source)
        self.assertIn('RuxXsdDestructOptional(&attributes->flag, attributes->presence_, 0x1u);',
                      source)
        # Without the annotation the record stays internal.
        plain_header, _ = self.load_text(HEAD + body.replace(' gen:attributeRecord="AAttrs"', '') +
                                         '</xs:schema>')[1]
        self.assertIn('struct AAttributes_', plain_header)
        self.assertNotIn('AAttributes_Assign', plain_header)

    def test_assignment_that_keeps_attributes_on_every_type(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="x" type="xs:string"/>'
                '</xs:sequence></xs:complexType><xs:complexType name="B"><xs:sequence>'
                '<xs:element name="y" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="k" type="xs:string"/></xs:complexType>')
        _, (attributes_header, _) = self.load_text(self.schema_text('gen:style="write"', body))
        _, (every_header, every) = self.load_text(self.schema_text(
            'gen:style="write" gen:names="assignContentOn=everyType"', body))
        self.assertNotIn('AAssignContent', attributes_header)
        self.assertIn('A* AAssignContent(A* record, const A* source);', every_header)
        self.assertIn('B* BAssignContent(B* record, const B* source);', attributes_header)
        # Without attributes it is Assign: the elements, then the source's presence word.
        definition = every[every.index('A* AAssignContent('):]
        definition = definition[:definition.index('\n}\n')]
        self.assertIn('AssignElements(record, source)', definition)
        self.assertNotIn('Attributes', definition.replace('AssignElements', ''))
        with self.assertRaises(ruxschemagen.SchemaError) as caught:
            self.load_text(self.schema_text('gen:names="assignContentOn=all"', body))
        self.assertIn('assignContentOn is attributes or everyType, not "all"',
                      str(caught.exception))

    def test_refusals_of_a_second_family(self):
        global HEAD
        encode_head = HEAD
        try:
            HEAD = ALSO_HEAD
            for what, body, message in ALSO_CASES:
                with self.subTest(what):
                    with self.assertRaises(ruxschemagen.SchemaError) as caught:
                        self.generate(body)
                    self.assertIn(message, str(caught.exception))
            HEAD = encode_head.replace('targetNamespace', 'gen:also="encode" targetNamespace')
            with self.assertRaises(ruxschemagen.SchemaError) as caught:
                self.generate(ITEM)
            self.assertIn('gen:also names the other family: "write"', str(caught.exception))
        finally:
            HEAD = encode_head

    def test_accessor_names_that_collide_only_where_attributes_have_no_suffix(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="x" type="xs:int"/>'
                '</xs:sequence><xs:attribute name="x" type="xs:int"/></xs:complexType>')
        self.generate(body)
        global HEAD
        encode_head = HEAD
        HEAD = HEAD.replace('targetNamespace', 'gen:style="write" targetNamespace')
        try:
            with self.assertRaises(ruxschemagen.SchemaError) as caught:
                self.generate(body)
        finally:
            HEAD = encode_head
        self.assertIn('two operations would be called AGetX', str(caught.exception))

    def test_imports_that_form_a_cycle(self):
        base = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:b">'
                '<xs:import namespace="urn:t" schemaLocation="Test.xsd"/>' + ITEM + '</xs:schema>')
        body = '<xs:import namespace="urn:b" schemaLocation="Base.xsd"/>' + ITEM
        with self.assertRaises(ruxschemagen.SchemaError) as caught:
            self.generate(body, base)
        self.assertIn('imports form a cycle', str(caught.exception))

    def test_imported_type_repeated_needs_its_vector(self):
        base = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:b">'
                + ITEM + '</xs:schema>')
        body = ('<xs:import namespace="urn:b" schemaLocation="Base.xsd"/>'
                '<xs:complexType name="A" xmlns:b="urn:b"><xs:sequence><xs:element name="i" '
                'type="b:Item" maxOccurs="unbounded"/></xs:sequence></xs:complexType>')
        with self.assertRaises(ruxschemagen.SchemaError) as caught:
            self.generate(body, base)
        self.assertIn('A repeats Item: mark that type gen:vector="true" in Base.xsd',
                      str(caught.exception))
        self.generate(body, base.replace('name="Item"', 'name="Item" gen:vector="true" '
                                         'xmlns:gen="urn:nabro:schemagen"'))


if __name__ == '__main__':
    unittest.main()
