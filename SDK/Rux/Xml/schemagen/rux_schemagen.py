#!/usr/bin/env python3
"""Generates the C-style records of one XML vocabulary from its W3C XML Schema file.

For the schema file DIR/<Stem>.xsd it writes <Stem>.h and <Stem>.cpp: one record per complex type,
one choice record per choice, one 32-bit enumeration per enumerated simple type, the vector
instances of repeated members, the static descriptors and parse callbacks that the schema-driven
parser (RuxXsdParser.h) reads, one writer per type built on the XML writing primitives
(RuxXmlWriter.h), and a document interface per global element. The generated code relies on
RuxXsdGenerated.h. Python 3 standard library only; cmake/RuxSchemaGen.cmake runs it at build time.

The schema is ordinary XSD (so xmllint --schema checks documents against the same file), in this
subset:
  - named xs:complexType with xs:sequence or xs:choice content, xs:complexContent/xs:extension of
    another complex type, or xs:simpleContent/xs:extension of a built-in simple type; attributes;
  - local xs:element with a type= (built-in, enumeration or complex type), minOccurs, maxOccurs;
  - a nested xs:sequence with minOccurs 0 or maxOccurs above 1 becomes a record of its own
    (gen:type names it, gen:name names the member); other nested sequences are flattened;
  - xs:choice (gen:type names the choice record, gen:name the member; anonymous choices are called
    RuxXsdChoice<Type> and choice); alternatives occur once;
  - xs:any is the catch-all element "unparsed" (kept XML); the attribute named "unparsedAttr" is
    the catch-all attribute;
  - named xs:simpleType restricting a built-in type: with xs:enumeration on a string type it becomes
    an enumeration, otherwise the base type (facets are not checked);
  - xs:import with schemaLocation makes another generated vocabulary's types usable here.
Annotations, as attributes of namespace urn:nabro:schemagen (prefix gen: below):
  on xs:schema    gen:style   "encode" (default) or "write": the family of operation names
                  gen:prefix  namespace prefix written by the document writer's namespace form
                  gen:init    X gives the counted module initialisation XInitialize/XUninitialize
  on xs:element   gen:alias   short name (read always, written in compact mode)
                  gen:name    the member's C name (default: the element name)
                  gen:version (global elements) the protocol version the root's version attribute
                              must carry
  on xs:attribute gen:name
  on types        gen:vector="true": declare the type's vector although no member here repeats it
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

XS = 'http://www.w3.org/2001/XMLSchema'
GEN = 'urn:nabro:schemagen'


def xs(tag):
    return '{%s}%s' % (XS, tag)


def gen(name):
    return '{%s}%s' % (GEN, name)


class SchemaError(Exception):
    pass


CPP_KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register reinterpret_cast
requires return short signed sizeof static static_assert static_cast struct switch template this
thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq'''.split())


def ident(name):
    result = re.sub(r'[^A-Za-z0-9_]', '_', name)
    if not result or result[0].isdigit():
        result = '_' + result
    return result + '_' if result in CPP_KEYWORDS else result


def cap(name):
    return name[0].upper() + name[1:]


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


# ---- The model ----

class Simple:
    kind = 'simple'

    def __init__(self, ctype, typedef, category):
        self.ctype, self.typedef, self.category = ctype, typedef, category


BUILTINS = {
    'string': Simple('RuxString', 'RuxXsdTypeString', 'string'),
    'normalizedString': Simple('RuxString', 'RuxXsdTypeNormalizedString', 'string'),
    'anyURI': Simple('RuxString', 'RuxXsdTypeAnyUri', 'string'),
    'token': Simple('RuxString', 'RuxXsdTypeNmToken', 'string'),
    'NMTOKEN': Simple('RuxString', 'RuxXsdTypeNmToken', 'string'),
    'duration': Simple('RuxString', 'RuxXsdTypeDuration', 'string'),
    'anyType': Simple('RuxString', 'RuxXsdTypeAnyType', 'string'),
    'boolean': Simple('RuxBool', 'RuxXsdTypeBoolean', 'bool'),
    'int': Simple('RuxInt', 'RuxXsdTypeInt', 'int'),
    'integer': Simple('RuxInt', 'RuxXsdTypeInt', 'int'),
    'unsignedInt': Simple('RuxUint', 'RuxXsdTypeUint', 'uint'),
    'positiveInteger': Simple('RuxUint', 'RuxXsdTypeUint', 'uint'),
    'nonNegativeInteger': Simple('RuxUint', 'RuxXsdTypeUint', 'uint'),
    'unsignedShort': Simple('RuxUint16', 'RuxXsdTypeUint16', 'uint16'),
    'long': Simple('RuxInt64', 'RuxXsdTypeInt64', 'int64'),
    'unsignedLong': Simple('RuxUint64', 'RuxXsdTypeUint64', 'uint64'),
    'base64Binary': Simple('RuxDataBuffer', 'RuxXsdTypeBase64Binary', 'base64'),
}
ANY_TYPE = BUILTINS['anyType']
XML2C = {'string': 'RuxStringConvXml2C', 'int': 'RuxIntConvXml2C', 'uint': 'RuxUintConvXml2C',
         'uint16': 'RuxUint16ConvXml2C', 'int64': 'RuxInt64ConvXml2C',
         'uint64': 'RuxUint64ConvXml2C', 'bool': 'RuxBoolConvXml2C'}
# Vector instances the runtime declares (RuxString.h, RuxBasicContainers.h).
RUNTIME_VECTORS = {'RuxString', 'RuxBool', 'RuxInt', 'RuxInt64', 'RuxUint', 'RuxUint16',
                   'RuxUint64'}


class Enum:
    kind = 'enum'

    def __init__(self, schema, cname, values):
        self.schema, self.cname, self.ctype, self.values = schema, cname, cname, values
        self.typedef = cname + '_XsdType'
        self.wants_vector = False
        self.constants = []
        seen = set()
        for value in values:
            constant = cname.upper() + '_' + re.sub(r'[^A-Za-z0-9_]', '_', value)
            while constant in seen:
                constant += '_'
            seen.add(constant)
            self.constants.append(constant)


class Record:
    kind = 'record'

    def __init__(self, schema, cname, is_group=False):
        self.schema, self.cname, self.ctype, self.is_group = schema, cname, cname, is_group
        self.typedef = cname + '_XsdType'
        self.base = None        # Record extended by this one
        self.base_name = None   # C name of the base part in accessor names
        self.text = None        # Member holding simple content
        self.particle = None    # Seq or ChoiceP: the content model
        self.members = []       # own element members in schema order
        self.attrs = []         # own attributes, the catch-all last
        self.wants_vector = False

    def effective_attrs(self):
        """(path, attr) of every attribute an element of this type carries, inherited first and
        the catch-all last."""
        inherited = []
        if self.base:
            inherited = [('base_.' + path, a) for path, a in self.base.effective_attrs()]
        own = [('', a) for a in self.attrs]
        catch_all = [pa for pa in own + inherited if pa[1].use == 'unparsed'][:1]
        named = [pa for pa in inherited + own if pa[1].use != 'unparsed']
        return named + catch_all

    def ancestors(self):
        """(path, record) of each base, nearest first."""
        result, path, base = [], 'base_', self.base
        while base:
            result.append((path, base))
            path, base = path + '.base_', base.base
        return result

    def has_attr_record(self):
        return bool(self.attrs)

    def has_attributes(self):
        return bool(self.attrs) or (self.base is not None and self.base.has_attributes())

    def optional_members(self):
        return [m for m in self.members if m.optional]

    def single_choice(self):
        """The choice member when the type's own content is one choice that occurs once."""
        if len(self.members) == 1 and self.members[0].kind == 'choice' and \
                not self.members[0].repeated:
            return self.members[0]
        return None


class Choice:
    kind = 'choice'

    def __init__(self, schema, cname):
        self.schema, self.cname, self.ctype = schema, cname, cname
        self.alts = []
        self.wants_vector = False

    def kind_constant(self, alt):
        return self.cname.upper() + '_' + ident(alt.name).rstrip('_')


class Member:
    """An element of a content model: a value, a kept-XML catch-all ("raw"), a choice or a group."""

    def __init__(self, name, cname, vtype, kind, min_occurs, max_occurs, alias=None):
        self.name, self.cname, self.vtype, self.kind = name, cname, vtype, kind
        self.min, self.max, self.alias = min_occurs, max_occurs, alias
        self.bit = None
        self.is_attr = False

    @property
    def optional(self):
        return self.min == 0

    @property
    def repeated(self):
        return self.max is None or self.max > 1

    @property
    def item_ctype(self):
        return 'RuxString' if self.kind == 'raw' else self.vtype.ctype

    @property
    def ctype(self):
        return vector_name(self.item_ctype) if self.repeated else self.item_ctype

    @property
    def is_text(self):
        return not self.repeated and (self.kind == 'raw' or (
            self.vtype.kind == 'simple' and self.vtype.category == 'string'))

    @property
    def is_text_vector(self):
        return self.repeated and self.item_ctype == 'RuxString'

    @property
    def by_value(self):
        if self.repeated or self.kind == 'raw':
            return False
        return self.vtype.kind == 'enum' or (self.vtype.kind == 'simple' and self.vtype.category in
                                             ('int', 'uint', 'uint16', 'int64', 'uint64', 'bool'))

    def element_name(self):
        """The C expression of the element name the writer uses."""
        if self.alias:
            return 'compact ? %s : %s' % (c_string(self.alias), c_string(self.name))
        return c_string(self.name)


class Attr(Member):
    def __init__(self, name, cname, vtype, use, default):
        super().__init__(name, cname, vtype, 'value', 1 if use == 'required' else 0, 1)
        self.use, self.default = use, default
        self.is_attr = True


def vector_name(item):
    return 'RuxVector_' + item


class Seq:
    def __init__(self, children, min_occurs, max_occurs):
        self.children, self.min, self.max = children, min_occurs, max_occurs


class Elem:
    def __init__(self, member):
        self.member = member


class ChoiceP:
    def __init__(self, member):
        self.member = member


class GroupP:
    def __init__(self, member):
        self.member = member


def occurs(el):
    low = int(el.get('minOccurs', '1'))
    high = el.get('maxOccurs', '1')
    return low, None if high == 'unbounded' else int(high)


def children_of(el):
    return [c for c in el if isinstance(c.tag, str) and c.tag != xs('annotation')]


class Loader:
    def __init__(self):
        self.schemas = {}

    def load(self, path):
        path = os.path.abspath(path)
        if path not in self.schemas:
            self.schemas[path] = None
            self.schemas[path] = Schema(path, self)
        elif self.schemas[path] is None:
            raise SchemaError('%s: imports form a cycle' % path)
        return self.schemas[path]


class Schema:
    def __init__(self, path, loader):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.nsmap = {}
        for _, (prefix, uri) in ET.iterparse(path, events=('start-ns',)):
            self.nsmap.setdefault(prefix, uri)
        root = ET.parse(path).getroot()
        if root.tag != xs('schema'):
            self.fail('not a W3C XML Schema')
        if root.get('elementFormDefault', 'unqualified') != 'unqualified':
            self.fail('local elements must be unqualified: the writers write them without prefix')
        self.tns = root.get('targetNamespace')
        self.style = root.get(gen('style'), 'encode')
        if self.style not in ('encode', 'write'):
            self.fail('gen:style is "encode" or "write"')
        self.prefix = root.get(gen('prefix'))
        self.init = root.get(gen('init'))
        self.imports = {}
        self.named = {}
        self.types = {}
        self.ordered = []   # every type this schema declares, in creation order
        self.roots = []     # (element name, record, version)
        global_elements = []
        for child in children_of(root):
            if child.tag == xs('import'):
                location = child.get('schemaLocation')
                if not location:
                    self.fail('xs:import needs a schemaLocation')
                imported = loader.load(os.path.join(os.path.dirname(path), location))
                if imported.tns != child.get('namespace'):
                    self.fail('%s has the namespace %s' % (location, imported.tns))
                self.imports[imported.tns] = imported
            elif child.tag in (xs('complexType'), xs('simpleType')):
                name = child.get('name')
                if name in self.named:
                    self.fail('type %s declared twice' % name)
                self.named[name] = child
            elif child.tag == xs('element'):
                global_elements.append(child)
            else:
                self.fail('unsupported top-level %s' % child.tag)
        for name in self.named:
            self.local_type(name)
        for el in global_elements:
            self.add_root(el)
        self.check_vectors()

    def fail(self, message):
        raise SchemaError('%s: %s' % (self.path, message))

    # ---- Types ----

    def resolve(self, qname):
        prefix, _, local = qname.rpartition(':')
        if prefix and prefix not in self.nsmap:
            self.fail('unknown namespace prefix in %s' % qname)
        uri = self.nsmap.get(prefix)
        if uri == XS:
            if local not in BUILTINS:
                self.fail('built-in type %s is not supported' % qname)
            return BUILTINS[local]
        if uri == self.tns:
            return self.local_type(local)
        if uri in self.imports:
            return self.imports[uri].local_type(local)
        self.fail('type %s is neither declared here nor imported' % qname)

    def local_type(self, name):
        if name in self.types:
            if self.types[name] is None:
                self.fail('type %s contains itself' % name)
            return self.types[name]
        if name not in self.named:
            self.fail('unknown type %s' % name)
        self.types[name] = None
        el = self.named[name]
        if el.tag == xs('simpleType'):
            result = self.build_simple(name, el)
        else:
            result = self.build_complex(name, el)
        self.types[name] = result
        return result

    def register(self, t):
        if any(other.cname == t.cname for other in self.ordered):
            self.fail('two types are called %s' % t.cname)
        self.ordered.append(t)

    def build_simple(self, name, el):
        restriction = el.find(xs('restriction'))
        if restriction is None:
            self.fail('simple type %s: only restrictions are supported' % name)
        base = self.resolve(restriction.get('base'))
        if base.kind != 'simple':
            self.fail('simple type %s must restrict a built-in type' % name)
        values = [e.get('value') for e in restriction.findall(xs('enumeration'))]
        if not values or base.category != 'string':
            return base
        enum = Enum(self, name, values)
        enum.wants_vector = el.get(gen('vector')) == 'true'
        self.register(enum)
        return enum

    def build_complex(self, name, el):
        record = Record(self, name)
        record.wants_vector = el.get(gen('vector')) == 'true'
        for child in children_of(el):
            if child.tag == xs('complexContent'):
                self.build_extension(record, child)
            elif child.tag == xs('simpleContent'):
                self.build_simple_content(record, child)
            else:
                self.build_content_item(record, child)
        self.finish(record)
        return record

    def build_content_item(self, record, child):
        if child.tag == xs('sequence'):
            self.set_particle(record, self.build_sequence(child, record, top=True))
        elif child.tag == xs('choice'):
            self.set_particle(record, self.build_choice(child, record))
        elif child.tag == xs('attribute'):
            record.attrs.append(self.build_attr(child))
        elif child.tag == xs('anyAttribute'):
            self.fail('%s: declare the catch-all as <xs:attribute name="unparsedAttr" '
                      'type="xs:string"/>' % record.cname)
        else:
            self.fail('%s: unsupported %s' % (record.cname, child.tag))

    def set_particle(self, record, particle):
        if record.particle is not None:
            self.fail('%s: one content model per type' % record.cname)
        record.particle = particle

    def build_extension(self, record, content):
        extension = content.find(xs('extension'))
        if extension is None:
            self.fail('%s: only extension of complex types is supported' % record.cname)
        base = self.resolve(extension.get('base'))
        if base.kind != 'record' or base.is_group or base.text is not None:
            self.fail('%s must extend a complex type with element content' % record.cname)
        record.base = base
        record.base_name = extension.get(gen('name')) or default_base_name(base)
        for child in children_of(extension):
            self.build_content_item(record, child)

    def build_simple_content(self, record, content):
        extension = content.find(xs('extension'))
        if extension is None:
            self.fail('%s: only extension of simple types is supported' % record.cname)
        base = self.resolve(extension.get('base'))
        if base.kind != 'simple':
            self.fail('%s: simple content extends a built-in type' % record.cname)
        name = extension.get(gen('name'), 'text')
        record.text = Member(name, ident(name), base, 'value', 1, 1)
        for child in children_of(extension):
            if child.tag != xs('attribute'):
                self.fail('%s: simple content has only attributes' % record.cname)
            record.attrs.append(self.build_attr(child))

    def build_sequence(self, el, record, top):
        low, high = occurs(el)
        if top or (low == 1 and high == 1):
            if top and high != 1:
                self.fail('%s: a repeated top-level sequence is not supported' % record.cname)
            return Seq(self.build_children(el, record), low, high)
        group = Record(self, self.required(el, 'type', 'a repeated or optional sequence'),
                       is_group=True)
        group.particle = Seq(self.build_children(el, group), 1, 1)
        self.finish(group)
        member = Member('', self.required(el, 'name', 'a repeated or optional sequence'), group,
                        'group', low, high)
        record.members.append(member)
        return GroupP(member)

    def required(self, el, annotation, what):
        value = el.get(gen(annotation))
        if not value:
            self.fail('%s needs gen:%s' % (what, annotation))
        return value

    def build_children(self, el, record):
        result = []
        for child in children_of(el):
            if child.tag == xs('element'):
                member = self.build_element(child)
                record.members.append(member)
                result.append(Elem(member))
            elif child.tag == xs('any'):
                member = self.build_any(child)
                record.members.append(member)
                result.append(Elem(member))
            elif child.tag == xs('sequence'):
                result.append(self.build_sequence(child, record, top=False))
            elif child.tag == xs('choice'):
                result.append(self.build_choice(child, record))
            else:
                self.fail('%s: unsupported %s' % (record.cname, child.tag))
        return result

    def build_element(self, el):
        name = el.get('name')
        if not name or el.get('ref'):
            self.fail('elements are declared by name (no ref=)')
        if el.get('type') is None:
            self.fail('element %s: name its type' % name)
        vtype = self.resolve(el.get('type'))
        low, high = occurs(el)
        return Member(name, ident(el.get(gen('name'), name)), vtype, 'value', low, high,
                      el.get(gen('alias')))

    def build_any(self, el):
        low, high = occurs(el)
        return Member('unparsed', ident(el.get(gen('name'), 'unparsed')), ANY_TYPE, 'raw', low, high)

    def build_choice(self, el, record):
        choice = Choice(self, el.get(gen('type')) or 'RuxXsdChoice' + record.cname)
        choice.wants_vector = el.get(gen('vector')) == 'true'
        for child in children_of(el):
            if child.tag == xs('element'):
                alt = self.build_element(child)
            elif child.tag == xs('any'):
                alt = self.build_any(child)
            else:
                self.fail('%s: choice alternatives are elements' % choice.cname)
            if alt.min != 1 or alt.max != 1:
                self.fail('%s: alternative %s must occur once' % (choice.cname, alt.name))
            if any(other.cname == alt.cname for other in choice.alts):
                self.fail('%s: two alternatives are called %s' % (choice.cname, alt.cname))
            choice.alts.append(alt)
        if not choice.alts:
            self.fail('%s has no alternative' % choice.cname)
        self.register(choice)
        low, high = occurs(el)
        member = Member('', ident(el.get(gen('name'), 'choice')), choice, 'choice', low, high)
        record.members.append(member)
        return ChoiceP(member)

    def build_attr(self, el):
        name = el.get('name')
        if not name or el.get('ref'):
            self.fail('attributes are declared by name (no ref=)')
        vtype = self.resolve(el.get('type', 'xs:string')) if el.get('type') else BUILTINS['string']
        if vtype.kind == 'record' or (vtype.kind == 'simple' and vtype.category == 'base64'):
            self.fail('attribute %s: simple types and enumerations only' % name)
        use = el.get('use', 'optional')
        if use not in ('optional', 'required'):
            self.fail('attribute %s: use %s is not supported' % (name, use))
        if name == 'unparsedAttr':
            if vtype.kind != 'simple' or vtype.category != 'string':
                self.fail('the catch-all attribute holds a string')
            use = 'unparsed'
        return Attr(name, ident(el.get(gen('name'), name)), vtype, use, el.get('default'))

    def finish(self, record):
        # The parser's catch-all element matches any name, so nothing after it could be read.
        if record.particle is not None and catches_all_before_end(record.particle):
            self.fail('%s: a catch-all (xs:any, or a choice with one) must come last' %
                      record.cname)
        if record.base and record.members and record.base.particle is not None and \
                catches_all(record.base.particle):
            self.fail('%s cannot add elements to %s, whose catch-all would take them' %
                      (record.cname, record.base.cname))
        optional = [m for m in record.members if m.optional]
        if len(optional) > 32:
            self.fail('%s: more than 32 optional elements' % record.cname)
        for bit, member in enumerate(optional):
            member.bit = bit
        record.attrs.sort(key=lambda a: a.use == 'unparsed')
        if sum(1 for a in record.attrs if a.use == 'unparsed') > 1:
            self.fail('%s: one catch-all attribute' % record.cname)
        optional = [a for a in record.attrs if a.optional]
        if len(optional) > 32:
            self.fail('%s: more than 32 optional attributes' % record.cname)
        for bit, attr in enumerate(optional):
            attr.bit = bit
        for names in ([m.cname for m in record.members + ([record.text] if record.text else [])],
                      [a.cname for a in record.attrs]):
            if len(set(names)) != len(names):
                self.fail('%s: two members share a C name (use gen:name)' % record.cname)
        self.register(record)

    def add_root(self, el):
        name = el.get('name')
        record = self.resolve(el.get('type') or self.fail('root %s: name its type' % name))
        if record.kind != 'record':
            self.fail('root %s must be of a complex type' % name)
        if any(r is record for _, r, _ in self.roots):
            self.fail('type %s is the type of two roots' % record.cname)
        version = el.get(gen('version'))
        if version is not None:
            attrs = [a for _, a in record.effective_attrs() if a.name == 'version']
            if not attrs or attrs[0].vtype.kind != 'simple' or attrs[0].vtype.category not in (
                    'int', 'uint'):
                self.fail('root %s: gen:version needs a numeric version attribute' % name)
        self.roots.append((name, record, version))

    def check_vectors(self):
        def repeated_types(record):
            members = list(record.members)
            return [m for m in members if m.repeated]

        for t in self.ordered:
            members = repeated_types(t) if t.kind == 'record' else []
            for m in members:
                item = m.vtype if m.kind != 'raw' else None
                if item is None or item.kind == 'simple':
                    if m.item_ctype not in RUNTIME_VECTORS:
                        self.fail('%s: no vector of %s exists' % (t.cname, m.item_ctype))
                elif item.schema is self:
                    item.wants_vector = True
                elif not item.wants_vector:
                    self.fail('%s repeats %s: mark that type gen:vector="true" in %s' %
                              (t.cname, item.cname, os.path.basename(item.schema.path)))

    def all_files(self):
        result = [self.path]
        for imported in self.imports.values():
            result += [f for f in imported.all_files() if f not in result]
        return result


def catches_all(particle):
    """Whether the particle ends in something that takes any element."""
    if isinstance(particle, Seq):
        return bool(particle.children) and catches_all(particle.children[-1])
    if isinstance(particle, GroupP):
        return catches_all(particle.member.vtype.particle)
    if isinstance(particle, ChoiceP):
        return any(alt.kind == 'raw' for alt in particle.member.vtype.alts)
    return particle.member.kind == 'raw'


def catches_all_before_end(particle):
    if not isinstance(particle, Seq):
        return False
    for child in particle.children[:-1]:
        if catches_all(child):
            return True
    return any(catches_all_before_end(c) for c in particle.children)


def default_base_name(base):
    prefix = base.schema.prefix or ''
    name = base.cname[len(prefix):] if prefix and base.cname.startswith(prefix) and \
        len(base.cname) > len(prefix) else base.cname
    return name[0].lower() + name[1:]


# ---- Operation names: the two families ----

class Names:
    """The names of one vocabulary's operations. "encode": Construct takes texts, Set/Get of strings
    use texts and the suffix WithString_ marks RuxString forms, writers are Encode/EncodeRoot.
    "write": Construct and Set take RuxString, the suffix CStr marks text forms, writers are
    Write/WriteDocument."""

    def __init__(self, style):
        self.encode = style == 'encode'
        self.writer = 'Encode' if self.encode else 'Write'
        self.default_ctor = 'ConstructDefaultInternal_' if self.encode else 'ConstructDefault'
        self.enum_parse = 'Xml2C' if self.encode else 'Parse'
        self.enum_append = 'C2Xml' if self.encode else 'Append'
        self.doc_buffer = 'CreateFromXml' if self.encode else 'ParseBuffer'
        self.doc_cstr = 'CreateFromXml' if self.encode else 'ParseCStr'
        self.doc_write = 'EncodeRoot' if self.encode else 'WriteDocument'
        self.version = 'GetProtocolVersion' if self.encode else 'GetLocalVersion'
        self.has_version = 'HasSupportedVersion' if self.encode else 'IsVersionSupported'

    def text_variant(self, base):
        return base if self.encode else base + 'CStr'

    def string_variant(self, base):
        return base + 'WithString_' if self.encode else base

    def constructors(self):
        """(name, takes texts) of Construct and of its other string form."""
        if self.encode:
            return [('Construct', True), ('ConstructWithString_', False)]
        return [('Construct', False), ('ConstructCStr', True)]

    def member(self, m):
        # The catch-all keeps its own name: unparsedAttr, not unparsedAttrAttribute.
        suffix = m.is_attr and self.encode and m.use != 'unparsed'
        return cap(m.cname) + ('Attribute' if suffix else '')

    def get(self, m, text=False):
        base = 'Get' + self.member(m)
        if not m.is_text:
            return base
        return self.text_variant(base) if text else self.string_variant(base)

    def set(self, m, text=False):
        base = 'Set' + self.member(m)
        if text:
            return self.text_variant(base)
        return self.string_variant(base) if m.is_text or m.is_text_vector else base

    def alt_construct(self, alt, text=False):
        base = 'Construct' + cap(alt.cname)
        if not alt.is_text:
            return base
        return self.text_variant(base) if text else self.string_variant(base)


def names_of(t):
    return Names(t.schema.style)


# ---- C++ types of parameters and results ----

def pointer_type(m):
    return m.ctype + '*'


def value_param(m, name='value'):
    return '%s %s' % (m.ctype, name) if m.by_value else 'const %s* %s' % (m.ctype, name)


def accessor_ops(record):
    """Every accessor of a record's own members and attributes: (key, result type, name, parameter)
    where key identifies the operation across the two name families."""
    n = names_of(record)
    result = []
    targets = ([record.text] if record.text else []) + record.members + record.attrs
    for m in targets:
        result.append((('get', m, False), pointer_type(m), n.get(m), None))
        if m.is_text:
            result.append((('get', m, True), 'const char*', n.get(m, True), None))
        setter_result = 'void' if m.by_value and not m.optional else pointer_type(m)
        result.append((('set', m, False), setter_result, n.set(m), value_param(m)))
        if m.is_text:
            result.append((('set', m, True), 'const char*', n.set(m, True), 'const char* text'))
    return result


def choice_forward_ops(record):
    """Get and Set of each alternative through the record, for a type whose content is one choice."""
    member = record.single_choice()
    if not member:
        return []
    n = names_of(record)
    result = []
    for alt in member.vtype.alts:
        result.append((('altget', alt, False), pointer_type(alt), n.get(alt), None))
        if alt.is_text:
            result.append((('altget', alt, True), 'const char*', n.get(alt, True), None))
        result.append((('altset', alt, False), pointer_type(alt), n.set(alt),
                       'const %s* value' % alt.ctype if not alt.by_value else
                       '%s value' % alt.ctype))
        if alt.is_text:
            result.append((('altset', alt, True), 'const char*', n.set(alt, True),
                           'const char* text'))
    return result


def constructor_params(record, text):
    """(C parameter declarations, [(path, member, argument names)]) of Construct: the base's
    required members first, then the required elements, then the required attributes."""
    params, stores = [], []
    for path, rec in reversed(record.ancestors()):
        own = constructor_own(rec, text)
        params += own[0]
        stores += [(path + '.' + p if p else path, m, a) for p, m, a in own[1]]
    own = constructor_own(record, text)
    return params + own[0], stores + own[1]


def constructor_own(record, text):
    params, stores = [], []
    required = ([record.text] if record.text else []) + \
        [m for m in record.members if not m.optional] + \
        [a for a in record.attrs if a.use == 'required']
    for m in required:
        name = ident(m.cname) if m.cname not in ('record', 'allocator') else m.cname + 'Value'
        if m.repeated:
            item = 'const char* const*' if text and m.is_text_vector else \
                'const %s*' % m.item_ctype
            params += ['%s %s' % (item, name), 'size_t %sCount' % name]
            stores.append(('', m, (name, name + 'Count')))
        elif m.is_text:
            params.append('%s %s' % ('const char*' if text else 'const RuxString*', name))
            stores.append(('', m, (name,)))
        else:
            params.append(value_param(m, name))
            stores.append(('', m, (name,)))
    return params, stores


def has_string_params(record):
    _, stores = constructor_params(record, True)
    return any(m.is_text or m.is_text_vector for _, m, _ in stores)


def field(m, path=''):
    prefix = (path + '.') if path else ''
    return prefix + ('attributes_.' if m.is_attr else '') + m.cname


def presence(m, path=''):
    prefix = (path + '.') if path else ''
    return prefix + ('attributes_.presence_' if m.is_attr else 'presence_')


def bit(m):
    return '0x%Xu' % (1 << m.bit)


# ---- Emitting the header ----

class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, text=''):
        self.lines.extend(text.split('\n') if text else [''])

    def text(self):
        return '\n'.join(self.lines) + '\n'


def ordered_types(schema):
    """The schema's types in an order in which each is declared before the types that hold it."""
    done, result = set(), []

    def visit(t):
        if t.kind == 'simple' or id(t) in done or t.schema is not schema:
            return
        done.add(id(t))
        if t.kind == 'record':
            if t.base:
                visit(t.base)
            for m in t.members:
                if m.kind != 'raw':
                    visit(m.vtype)
            for a in t.attrs:
                visit(a.vtype)
        elif t.kind == 'choice':
            for alt in t.alts:
                if alt.kind != 'raw':
                    visit(alt.vtype)
        result.append(t)

    for t in schema.ordered:
        visit(t)
    return result


def emit_header(schema, out):
    out('#pragma once')
    out('// Generated by rux_schemagen.py from %s; change the schema, not this file.' %
        os.path.basename(schema.path))
    out('// Records are plain values that keep their allocator; RuxXsdGenerated.h gives the rules.')
    out()
    out('#include "RuxXsdGenerated.h"')
    for imported in schema.imports.values():
        out('#include "%s.h"' % imported.stem)
    for t in ordered_types(schema):
        out()
        if t.kind == 'enum':
            emit_enum_decl(t, out)
        elif t.kind == 'choice':
            emit_choice_decl(t, out)
        else:
            emit_record_decl(t, out)
    for name, record, version in schema.roots:
        out()
        emit_document_decl(schema, name, record, version, out)
    if schema.init:
        out()
        out('// Counted initialisation of the vocabulary: the runtime, the XML module and the')
        out('// vocabularies whose types it includes.')
        out('bool %sInitialize(void);' % schema.init)
        out('void %sUninitialize(void);' % schema.init)


def emit_enum_decl(e, out):
    n = names_of(e)
    E = e.cname
    out('// Enumeration %s: %s.' % (E, ', '.join('"%s" %d' % (v, i) for i, v in enumerate(e.values))))
    out('enum %s : uint32_t' % E)
    out('{')
    for i, constant in enumerate(e.constants):
        out('    %s = %d,' % (constant, i))
    out('};')
    out('%s* %sConstructDefault(%s* value);' % (E, E, E))
    out('%s* %sConstructCopy(%s* value, const %s* source);' % (E, E, E, E))
    out('%s* %sAssign(%s* value, const %s* source);' % (E, E, E, E))
    out('void %sDestruct(%s* value);' % (E, E))
    out('// Sets the value of the enumerator whose text equals the text exactly; otherwise leaves it.')
    out('void %s%s(%s* value, const RuxString* text);' % (E, n.enum_parse, E))
    out('// Appends the text of the value; nothing for a value out of range.')
    out('RuxString* %s%s(%s value, RuxString* output);' % (E, n.enum_append, E))
    out('// The text of the value; "ERROR!" for a value out of range.')
    out('const char* %sGetName(%s value);' % (E, E))
    out('bool %sValidate(const %s* value);' % (E, E))
    out('bool %s%s(%s value, const char* name, const char* prefix, const char* ns, bool compact,'
        % (E, n.writer, E))
    out('        RuxString* output);')
    out('inline bool RuxXsdWriteValue(const %s* value, const char* name, bool compact, '
        'RuxString* output)' % E)
    out('{')
    out('    return %s%s(*value, name, nullptr, nullptr, compact, output);' % (E, n.writer))
    out('}')
    out('inline bool RuxXsdAppendAttributeValue(const %s* value, RuxString* output)' % E)
    out('{')
    out('    return %s%s(*value, output) != nullptr;' % (E, n.enum_append))
    out('}')
    out('extern const RuxXsdTypeDef %s;' % e.typedef)
    if e.wants_vector:
        out('RUX_VECTOR_INSTANCE(%s);' % E)


def emit_choice_decl(c, out):
    n = names_of(c)
    C = c.cname
    out('// Choice %s: kind 0 when empty, else one of these alternatives.' % C)
    out('enum : uint32_t')
    out('{')
    for i, alt in enumerate(c.alts):
        out('    %s = %d,' % (c.kind_constant(alt), i + 1))
    out('};')
    out('struct %s' % C)
    out('{')
    out('    uint32_t kind_;')
    out('    union')
    out('    {')
    for alt in c.alts:
        out('        %s %s;' % (alt.ctype, alt.cname))
    out('    } value_;')
    out('    RuxAllocator* allocator_;')
    out('};')
    out('%s* %sConstructDefault(%s* choice, RuxAllocator* allocator);' % (C, C, C))
    for alt in c.alts:
        out('%s* %s%s(%s* choice, %s, RuxAllocator* allocator);' %
            (C, C, n.alt_construct(alt), C, value_param(alt)))
        if alt.is_text:
            out('%s* %s%s(%s* choice, const char* text, RuxAllocator* allocator);' %
                (C, C, n.alt_construct(alt, True), C))
    out('uint32_t %sGetKind(const %s* choice);' % (C, C))
    out('// Getters answer null unless the choice holds that alternative. Setters replace the')
    out('// alternative held; null when the copy could not be made (the choice is then unchanged).')
    for alt in c.alts:
        out('%s %s%s(const %s* choice);' % (pointer_type(alt), C, n.get(alt), C))
        if alt.is_text:
            out('const char* %s%s(const %s* choice);' % (C, n.get(alt, True), C))
        out('%s %s%s(%s* choice, %s);' % (pointer_type(alt), C, n.set(alt), C, value_param(alt)))
        if alt.is_text:
            out('const char* %s%s(%s* choice, const char* text);' % (C, n.set(alt, True), C))
    out('void %sDestruct(%s* choice);' % (C, C))
    out('%s* %sConstructCopy(%s* choice, const %s* source);' % (C, C, C, C))
    out('%s* %sAssign(%s* choice, const %s* source);' % (C, C, C, C))
    out('bool %sEqual(const %s* a, const %s* b);' % (C, C, C))
    out('bool %sLess(const %s* a, const %s* b);' % (C, C, C))
    out('// Writes the alternative held as its element (the name given is not used); kind 0 writes')
    out('// nothing.')
    out('bool %s%s(const %s* choice, const char* name, const char* prefix, const char* ns,' %
        (C, n.writer, C))
    out('        bool compact, RuxString* output);')
    out('// "%s" and so on; "Unknown enum" for 0 and for values beyond the last.' %
        c.kind_constant(c.alts[0]))
    out('const char* %sGetName(uint32_t kind);' % C)
    emit_value_overloads(C, n.writer, 'ConstructDefault', out)
    if c.wants_vector:
        out('RUX_VECTOR_INSTANCE(%s);' % C)


def emit_value_overloads(T, writer, default_ctor, out):
    out('RUX_VALUE_OPS_COPY_SWAP(%s);' % T)
    out('inline %s* RuxXsdValueConstructDefault(%s* value, RuxAllocator* allocator)' % (T, T))
    out('{')
    out('    return %s%s(value, allocator);' % (T, default_ctor))
    out('}')
    out('int RuxXsdValueCompare(const %s* a, const %s* b);' % (T, T))
    out('inline bool RuxXsdWriteValue(const %s* value, const char* name, bool compact, '
        'RuxString* output)' % T)
    out('{')
    out('    return %s%s(value, name, nullptr, nullptr, compact, output);' % (T, writer))
    out('}')


def emit_record_decl(r, out):
    n = names_of(r)
    R = r.cname
    what = 'Group' if r.is_group else 'Record'
    out('// %s %s.' % (what, R))
    if r.has_attr_record():
        out('struct %sAttributes_' % R)
        out('{')
        for a in r.attrs:
            out('    %s %s;' % (a.ctype, a.cname))
        out('    uint32_t presence_;')
        out('};')
    out('struct %s' % R)
    out('{')
    if r.base:
        out('    %s base_;' % r.base.cname)
    if r.text:
        out('    %s %s;' % (r.text.ctype, r.text.cname))
    for m in r.members:
        out('    %s %s;' % (m.ctype, m.cname))
    if r.optional_members():
        out('    uint32_t presence_;')
    if r.has_attr_record():
        out('    %sAttributes_ attributes_;' % R)
    out('    RuxAllocator* allocator_;')
    out('};')
    for name, text in n.constructors():
        if name != 'Construct' and not has_string_params(r):
            continue
        params, _ = constructor_params(r, text)
        out('%s* %s%s(%s);' % (R, R, name, ', '.join(['%s* record' % R] + params +
                                                     ['RuxAllocator* allocator'])))
    out('%s* %s%s(%s* record, RuxAllocator* allocator);' % (R, R, n.default_ctor, R))
    out('%s* %sConstructCopy(%s* record, const %s* source);' % (R, R, R, R))
    out('%s* %sAssign(%s* record, const %s* source);' % (R, R, R, R))
    if r.has_attributes():
        out('// As Assign, leaving the attributes of the record as they are.')
        out('%s* %sAssignContent(%s* record, const %s* source);' % (R, R, R, R))
    out('void %sDestruct(%s* record);' % (R, R))
    out('bool %sEqual(const %s* a, const %s* b);' % (R, R, R))
    out('bool %sLess(const %s* a, const %s* b);' % (R, R, R))
    out('bool %s%s(const %s* record, const char* name, const char* prefix, const char* ns,' %
        (R, n.writer, R))
    out('        bool compact, RuxString* output);')
    ops = accessor_ops(r) + choice_forward_ops(r)
    taken = [name for _, _, name, _ in ops]
    for name in taken:
        if taken.count(name) > 1:
            raise SchemaError('%s: two operations would be called %s%s (use gen:name)' %
                              (r.schema.path, R, name))
    for _, result, name, param in ops:
        args = ['%s%s* record' % ('const ' if name.startswith('Get') else '', R)]
        if param:
            args.append(param)
        out('%s %s%s(%s);' % (result, R, name, ', '.join(args)))
    if r.base:
        emit_base_accessors(r, out)
    emit_value_overloads(R, n.writer, n.default_ctor, out)
    if not r.is_group:
        out('extern const RuxXsdTypeDef %s;' % r.typedef)
    if r.wants_vector:
        out('RUX_VECTOR_INSTANCE(%s);' % R)


def emit_base_accessors(r, out):
    R, B, name = r.cname, r.base.cname, cap(r.base_name)
    out('// The base part, and the accessors of the bases\' members through this record.')
    out('inline %s* %sGet%s(const %s* record)' % (B, R, name, R))
    out('{')
    out('    return record ? const_cast<%s*>(&record->base_) : nullptr;' % B)
    out('}')
    out('%s* %sSet%s(%s* record, const %s* base);' % (R, R, name, R, B))
    out('%s* %sSet%sContent(%s* record, const %s* base);' % (R, R, name, R, B))
    own = {key: name for key, _, name, _ in accessor_ops(r) + choice_forward_ops(r)}
    taken = set(own.values())
    n = names_of(r)
    for path, ancestor in r.ancestors():
        for key, result, base_name, param in accessor_ops(ancestor):
            op, m, text = key
            mine = (n.get(m, text) if op == 'get' else n.set(m, text))
            if mine in taken:
                raise SchemaError('%s: %s%s would hide the base\'s accessor' % (r.schema.path, R,
                                                                                mine))
            taken.add(mine)
            const = 'const ' if op == 'get' else ''
            args = ['%s%s* record' % (const, R)] + ([param] if param else [])
            call = [('record ? &record->%s : nullptr' % path)]
            if param:
                call.append(param.split()[-1])
            out('inline %s %s%s(%s)' % (result, R, mine, ', '.join(args)))
            out('{')
            out('    %s%s%s(%s);' % ('' if result == 'void' else 'return ', ancestor.cname,
                                     base_name, ', '.join(call)))
            out('}')


def emit_document_decl(schema, name, record, version, out):
    n = Names(schema.style)
    R = record.cname
    out('// Document "%s": parse, destroy, write.' % name)
    out('const RuxXsdSchema* %sGetSchema(void);' % R)
    out('// A new record from the allocator, or null when the text does not parse (or a pointer is null).')
    out('%s* %s%s(const char* text, size_t length, RuxAllocator* allocator);' % (R, R, n.doc_buffer))
    out('%s* %s%s(const char* text, RuxAllocator* allocator);' % (R, R, n.doc_cstr))
    out('// Destructs the record and gives its storage back to the allocator it keeps.')
    out('void %sDestroy(%s* record);' % (R, R))
    out('bool %s%s(const %s* record, bool withNamespace, bool compact, RuxString* output);' %
        (R, n.doc_write, R))
    if version is not None:
        attr = [a for _, a in record.effective_attrs() if a.name == 'version'][0]
        out('%s %s%s(void);' % (attr.ctype, R, n.version))
        out('bool %s%s(const %s* record);' % (R, n.has_version, R))


# ---- Emitting the implementation ----

class Emitter:
    def __init__(self, schema):
        self.schema = schema
        self.out = Writer()
        self.number = 0

    def next_number(self):
        self.number += 1
        return self.number

    def run(self):
        s, out = self.schema, self.out
        out('// Generated by rux_schemagen.py from %s; change the schema, not this file.' %
            os.path.basename(s.path))
        out()
        out('#include "%s.h"' % s.stem)
        out()
        out('#include <cstring>')
        if s.init:
            out()
            out('#include "RuxInitTable.h"')
            out('#include "RuxOs.h"')
            out('#include "RuxUtils.h"')
            out('#include "RuxXml.h"')
        for t in ordered_types(s):
            out()
            if t.kind == 'enum':
                self.enum(t)
            elif t.kind == 'choice':
                self.choice(t)
            else:
                self.record(t)
        for name, record, version in s.roots:
            out()
            self.document(name, record, version)
        if s.init:
            out()
            self.init()
        return out.text()

    # -- enumerations --

    def enum(self, e):
        out, n, E = self.out, names_of(e), e.cname
        out('namespace')
        out('{')
        out('const char* const k%sTexts[] = {%s};' % (E, ', '.join(c_string(v) for v in e.values)))
        out('}  // namespace')
        out()
        out('%s* %sConstructDefault(%s* value)' % (E, E, E))
        out('{')
        out('    *value = static_cast<%s>(RUX_XSD_ENUM_UNSET);' % E)
        out('    return value;')
        out('}')
        out('%s* %sConstructCopy(%s* value, const %s* source)' % (E, E, E, E))
        out('{')
        out('    *value = *source;')
        out('    return value;')
        out('}')
        out('%s* %sAssign(%s* value, const %s* source)' % (E, E, E, E))
        out('{')
        out('    *value = *source;')
        out('    return value;')
        out('}')
        out('void %sDestruct(%s*) {}' % (E, E))
        out('void %s%s(%s* value, const RuxString* text)' % (E, n.enum_parse, E))
        out('{')
        out('    for (uint32_t i = 0; i < %d; ++i)' % len(e.values))
        out('    {')
        out('        if (RuxStringEqualCStr(text, k%sTexts[i]))' % E)
        out('        {')
        out('            *value = static_cast<%s>(i);' % E)
        out('            return;')
        out('        }')
        out('    }')
        out('}')
        out('const char* %sGetName(%s value)' % (E, E))
        out('{')
        out('    return static_cast<uint32_t>(value) < %d ? k%sTexts[value] : "ERROR!";' %
            (len(e.values), E))
        out('}')
        out('RuxString* %s%s(%s value, RuxString* output)' % (E, n.enum_append, E))
        out('{')
        out('    return static_cast<uint32_t>(value) < %d ? RuxStringAppendCStr(output, k%sTexts[value])'
            % (len(e.values), E))
        out('                                        : output;')
        out('}')
        out('bool %sValidate(const %s*)' % (E, E))
        out('{')
        out('    return true;')
        out('}')
        out('bool %s%s(%s value, const char* name, const char* prefix, const char* ns, bool,' %
            (E, n.writer, E))
        out('        RuxString* output)')
        out('{')
        out('    return RuxXmlWriteStartTag(name, prefix, ns, output) && %s%s(value, output) &&' %
            (E, n.enum_append))
        out('           RuxXmlWriteEndTag(name, prefix, output);')
        out('}')
        out()
        out('namespace')
        out('{')
        out('bool Validate%s(const void*, const void* value)' % E)
        out('{')
        out('    return %sValidate(static_cast<const %s*>(value));' % (E, E))
        out('}')
        out('void Xml2C%s(void* value, const RuxString* text)' % E)
        out('{')
        out('    %s%s(static_cast<%s*>(value), text);' % (E, n.enum_parse, E))
        out('}')
        out('void* Construct%s(void* value, RuxAllocator*)' % E)
        out('{')
        out('    return %sConstructDefault(static_cast<%s*>(value));' % (E, E))
        out('}')
        out('const RuxXsdConverter k%sConverter = {%s, Validate%s, Xml2C%s, Construct%s};' %
            (E, c_string(E), E, E, E))
        out('}  // namespace')
        out('const RuxXsdTypeDef %s = {.name = %s, .converter = &k%sConverter};' %
            (e.typedef, c_string(E), E))

    # -- choices --

    def choice(self, c):
        out, n, C = self.out, names_of(c), c.cname
        out('namespace')
        out('{')
        out('// Copies the alternative of the given kind into empty storage.')
        out('bool CopyAlternative(decltype(%s::value_)* to, uint32_t kind, const decltype(%s::value_)* from)'
            % (C, C))
        out('{')
        out('    switch (kind)')
        out('    {')
        for alt in c.alts:
            out('        case %s:' % c.kind_constant(alt))
            out('            return RuxXsdValueCopy(&to->%s, &from->%s) != nullptr;' %
                (alt.cname, alt.cname))
        out('        default:')
        out('            return true;')
        out('    }')
        out('}')
        out('void DestructAlternative(%s* choice)' % C)
        out('{')
        out('    switch (choice->kind_)')
        out('    {')
        for alt in c.alts:
            out('        case %s:' % c.kind_constant(alt))
            out('            RuxXsdValueDestruct(&choice->value_.%s);' % alt.cname)
            out('            break;')
        out('        default:')
        out('            break;')
        out('    }')
        out('    choice->kind_ = 0;')
        out('}')
        out('const char* const k%sNames[] = {%s};' %
            (C, ', '.join(c_string(c.kind_constant(a)) for a in c.alts)))
        out('}  // namespace')
        out()
        out('%s* %sConstructDefault(%s* choice, RuxAllocator* allocator)' % (C, C, C))
        out('{')
        out('    std::memset(static_cast<void*>(choice), 0, sizeof *choice);')
        out('    choice->allocator_ = allocator;')
        out('    return choice;')
        out('}')
        for alt in c.alts:
            K = c.kind_constant(alt)
            arg = 'value' if alt.by_value else 'value'
            out('%s* %s%s(%s* choice, %s, RuxAllocator* allocator)' %
                (C, C, n.alt_construct(alt), C, value_param(alt)))
            out('{')
            out('    %sConstructDefault(choice, allocator);' % C)
            out('    return %s%s(choice, %s) ? choice : nullptr;' % (C, n.set(alt), arg))
            out('}')
            if alt.is_text:
                out('%s* %s%s(%s* choice, const char* text, RuxAllocator* allocator)' %
                    (C, C, n.alt_construct(alt, True), C))
                out('{')
                out('    %sConstructDefault(choice, allocator);' % C)
                out('    return %s%s(choice, text) ? choice : nullptr;' % (C, n.set(alt, True)))
                out('}')
            out('%s %s%s(const %s* choice)' % (pointer_type(alt), C, n.get(alt), C))
            out('{')
            out('    return choice && choice->kind_ == %s ? const_cast<%s*>(&choice->value_.%s) : nullptr;'
                % (K, alt.ctype, alt.cname))
            out('}')
            if alt.is_text:
                out('const char* %s%s(const %s* choice)' % (C, n.get(alt, True), C))
                out('{')
                out('    const RuxString* text = %s%s(choice);' % (C, n.get(alt)))
                out('    return text ? RuxStringCStr(text) : nullptr;')
                out('}')
            out('%s %s%s(%s* choice, %s)' % (pointer_type(alt), C, n.set(alt), C, value_param(alt)))
            out('{')
            if not alt.by_value:
                out('    if (!choice || !value)')
                out('        return nullptr;')
            else:
                out('    if (!choice)')
                out('        return nullptr;')
            out('    // The copy is made first: a failed copy leaves the choice as it was, and the')
            out('    // value may lie inside the alternative it replaces.')
            out('    decltype(choice->value_) copy;')
            out('    if (!RuxXsdValueCopy(&copy.%s, %svalue))' % (alt.cname, '&' if alt.by_value else ''))
            out('        return nullptr;')
            out('    DestructAlternative(choice);')
            out('    choice->value_ = copy;')
            out('    choice->kind_ = %s;' % K)
            out('    return &choice->value_.%s;' % alt.cname)
            out('}')
            if alt.is_text:
                out('const char* %s%s(%s* choice, const char* text)' % (C, n.set(alt, True), C))
                out('{')
                out('    if (!choice || !text)')
                out('        return nullptr;')
                out('    RuxString value;')
                out('    if (!RuxStringConstructCStr(&value, text, choice->allocator_))')
                out('        return nullptr;')
                out('    const RuxString* stored = %s%s(choice, &value);' % (C, n.set(alt)))
                out('    RuxStringDestruct(&value);')
                out('    return stored ? RuxStringCStr(stored) : nullptr;')
                out('}')
        out('uint32_t %sGetKind(const %s* choice)' % (C, C))
        out('{')
        out('    return choice ? choice->kind_ : 0;')
        out('}')
        out('void %sDestruct(%s* choice)' % (C, C))
        out('{')
        out('    if (choice)')
        out('        DestructAlternative(choice);')
        out('}')
        out('%s* %sConstructCopy(%s* choice, const %s* source)' % (C, C, C, C))
        out('{')
        out('    if (!choice || !source)')
        out('        return nullptr;')
        out('    %sConstructDefault(choice, source->allocator_);' % C)
        out('    if (!CopyAlternative(&choice->value_, source->kind_, &source->value_))')
        out('        return nullptr;')
        out('    choice->kind_ = source->kind_;')
        out('    return choice;')
        out('}')
        out('%s* %sAssign(%s* choice, const %s* source)' % (C, C, C, C))
        out('{')
        out('    if (!choice || !source)')
        out('        return nullptr;')
        out('    if (choice == source)')
        out('        return choice;')
        out('    if (choice->kind_ == source->kind_)')
        out('    {')
        out('        switch (source->kind_)')
        out('        {')
        for alt in c.alts:
            out('            case %s:' % c.kind_constant(alt))
            out('                return RuxXsdValueAssign(&choice->value_.%s, &source->value_.%s) ? choice : nullptr;'
                % (alt.cname, alt.cname))
        out('            default:')
        out('                return choice;')
        out('        }')
        out('    }')
        out('    // The choice keeps its own allocator.')
        out('    decltype(choice->value_) copy;')
        out('    if (!CopyAlternative(&copy, source->kind_, &source->value_))')
        out('        return nullptr;')
        out('    DestructAlternative(choice);')
        out('    choice->value_ = copy;')
        out('    choice->kind_ = source->kind_;')
        out('    return choice;')
        out('}')
        out('int RuxXsdValueCompare(const %s* a, const %s* b)' % (C, C))
        out('{')
        out('    if (a->kind_ != b->kind_)')
        out('        return a->kind_ < b->kind_ ? -1 : 1;')
        out('    switch (a->kind_)')
        out('    {')
        for alt in c.alts:
            out('        case %s:' % c.kind_constant(alt))
            out('            return RuxXsdValueCompare(&a->value_.%s, &b->value_.%s);' %
                (alt.cname, alt.cname))
        out('        default:')
        out('            return 0;')
        out('    }')
        out('}')
        self.equal_less(C)
        out('bool %s%s(const %s* choice, const char*, const char*, const char*, bool compact,' %
            (C, n.writer, C))
        out('        RuxString* output)')
        out('{')
        out('    if (!choice || !output)')
        out('        return false;')
        out('    switch (choice->kind_)')
        out('    {')
        for alt in c.alts:
            out('        case %s:' % c.kind_constant(alt))
            if alt.kind == 'raw':
                out('            return RuxXsdWriteRaw(&choice->value_.%s, output);' % alt.cname)
            else:
                out('            return RuxXsdWriteValue(&choice->value_.%s, %s, compact, output);' %
                    (alt.cname, alt.element_name()))
        out('        default:')
        out('            return true;')
        out('    }')
        out('}')
        out('const char* %sGetName(uint32_t kind)' % C)
        out('{')
        out('    return kind >= 1 && kind <= %d ? k%sNames[kind - 1] : "Unknown enum";' %
            (len(c.alts), C))
        out('}')

    def equal_less(self, T):
        out = self.out
        out('bool %sEqual(const %s* a, const %s* b)' % (T, T, T))
        out('{')
        out('    return RuxXsdValueCompare(a, b) == 0;')
        out('}')
        out('bool %sLess(const %s* a, const %s* b)' % (T, T, T))
        out('{')
        out('    return RuxXsdValueCompare(a, b) < 0;')
        out('}')

    # -- records --

    def record(self, r):
        self.record_helpers(r)
        self.record_lifecycle(r)
        self.record_writer(r)
        self.record_accessors(r)
        if not r.is_group:
            self.descriptors(r)

    def record_helpers(self, r):
        out, R = self.out, r.cname
        members = ([r.text] if r.text else []) + r.members
        out('namespace')
        out('{')
        out('bool AssignElements(%s* record, const %s* source)' % (R, R))
        out('{')
        out('    return %s;' % self.assign_chain(members))
        out('}')
        if r.has_attr_record():
            out('bool AssignAttributes(%s* record, const %s* source)' % (R, R))
            out('{')
            out('    return %s;' % self.assign_chain(r.attrs))
            out('}')
        out('}  // namespace')

    def assign_chain(self, members):
        parts = []
        for m in members:
            f, p = field(m), presence(m)
            if not m.optional:
                parts.append('RuxXsdValueAssign(&record->%s, &source->%s) != nullptr' % (f, f))
            elif m.repeated:
                parts.append('RuxXsdAssignOptionalVector(&record->%s, &record->%s, &source->%s, '
                             'source->%s, %s)' % (f, p, f, p, bit(m)))
            else:
                parts.append('RuxXsdAssignOptional(&record->%s, &record->%s, &source->%s, '
                             'source->%s, %s)' % (f, p, f, p, bit(m)))
        return ' &&\n           '.join(parts) if parts else 'true'

    def record_lifecycle(self, r):
        out, n, R = self.out, names_of(r), r.cname
        members = ([r.text] if r.text else []) + r.members
        # Default construction
        out('%s* %s%s(%s* record, RuxAllocator* allocator)' % (R, R, n.default_ctor, R))
        out('{')
        out('    std::memset(static_cast<void*>(record), 0, sizeof *record);')
        if r.base:
            out('    %s%s(&record->base_, allocator);' % (r.base.cname,
                                                          names_of(r.base).default_ctor))
        for m in members + r.attrs:
            if not m.optional or m.repeated:
                out('    RuxXsdValueConstructDefault(&record->%s, allocator);' % field(m))
        out('    record->allocator_ = allocator;')
        out('    return record;')
        out('}')
        # Construct
        for name, text in n.constructors():
            if name != 'Construct' and not has_string_params(r):
                continue
            params, stores = constructor_params(r, text)
            out('%s* %s%s(%s)' % (R, R, name, ', '.join(['%s* record' % R] + params +
                                                        ['RuxAllocator* allocator'])))
            out('{')
            counts = [args[1] for _, m, args in stores if m.repeated and not m.optional]
            checks = ['!record', '!allocator'] + ['%s == 0' % c for c in counts]
            out('    if (%s)' % ' || '.join(checks))
            out('        return nullptr;')
            out('    %s%s(record, allocator);' % (R, n.default_ctor))
            for path, m, args in stores:
                if m.by_value:
                    out('    record->%s = %s;' % (field(m, path), args[0]))
            parts = [self.construct_store(path, m, args, text) for path, m, args in stores
                     if not m.by_value]
            if parts:
                out('    if (%s)' % ' &&\n        '.join(parts))
                out('        return record;')
                out('    %sDestruct(record);' % R)
                out('    return nullptr;')
            else:
                out('    return record;')
            out('}')
        # Copy, assign, destruct
        out('%s* %sConstructCopy(%s* record, const %s* source)' % (R, R, R, R))
        out('{')
        out('    if (!record || !source)')
        out('        return nullptr;')
        out('    %s%s(record, source->allocator_);' % (R, n.default_ctor))
        out('    if (%sAssign(record, source))' % R)
        out('        return record;')
        out('    %sDestruct(record);' % R)
        out('    return nullptr;')
        out('}')
        base_assign = []
        base_content = []
        if r.base:
            base_assign = ['%sAssign(&record->base_, &source->base_) != nullptr' % r.base.cname]
            op = 'AssignContent' if r.base.has_attributes() else 'Assign'
            base_content = ['%s%s(&record->base_, &source->base_) != nullptr' % (r.base.cname, op)]
        attrs = ['AssignAttributes(record, source)'] if r.has_attr_record() else []
        out('// The record keeps its own allocator: a document made by the parser goes back to the')
        out('// allocator it came from whatever was assigned to it.')
        out('%s* %sAssign(%s* record, const %s* source)' % (R, R, R, R))
        out('{')
        out('    if (!record || !source)')
        out('        return nullptr;')
        out('    if (record == source)')
        out('        return record;')
        out('    return %s ? record : nullptr;' % ' && '.join(base_assign + ['AssignElements(record, source)'] + attrs))
        out('}')
        if r.has_attributes():
            out('%s* %sAssignContent(%s* record, const %s* source)' % (R, R, R, R))
            out('{')
            out('    if (!record || !source)')
            out('        return nullptr;')
            out('    if (record == source)')
            out('        return record;')
            out('    return %s ? record : nullptr;' % ' && '.join(base_content + ['AssignElements(record, source)']))
            out('}')
        out('void %sDestruct(%s* record)' % (R, R))
        out('{')
        out('    if (!record)')
        out('        return;')
        if r.base:
            out('    %sDestruct(&record->base_);' % r.base.cname)
        for m in members + r.attrs:
            if m.optional and not m.repeated:
                out('    RuxXsdDestructOptional(&record->%s, record->%s, %s);' % (field(m), presence(m), bit(m)))
            else:
                out('    RuxXsdValueDestruct(&record->%s);' % field(m))
        if r.optional_members():
            out('    record->presence_ = 0;')
        if r.has_attr_record():
            out('    record->attributes_.presence_ = 0;')
        out('}')
        # Comparison
        out('int RuxXsdValueCompare(const %s* a, const %s* b)' % (R, R))
        out('{')
        if r.base:
            out('    if (const int order = RuxXsdValueCompare(&a->base_, &b->base_))')
            out('        return order;')
        for m in members + r.attrs:
            f, p = field(m), presence(m)
            if not m.optional:
                expr = 'RuxXsdValueCompare(&a->%s, &b->%s)' % (f, f)
            elif m.repeated:
                out('    if (const int order = RuxXsdComparePresence((a->%s & %s) != 0, (b->%s & %s) != 0))'
                    % (p, bit(m), p, bit(m)))
                out('        return order;')
                expr = 'RuxXsdValueCompare(&a->%s, &b->%s)' % (f, f)
            else:
                expr = 'RuxXsdCompareOptional((a->%s & %s) != 0, &a->%s, (b->%s & %s) != 0, &b->%s)' % (
                    p, bit(m), f, p, bit(m), f)
            out('    if (const int order = %s)' % expr)
            out('        return order;')
        out('    return 0;')
        out('}')
        self.equal_less(R)

    def construct_store(self, path, m, args, text):
        target = 'record->' + field(m, path)
        if m.repeated:
            items, count = args
            if text and m.is_text_vector:
                return 'RuxXsdVectorAppendTexts(&%s, %s, %s)' % (target, items, count)
            return '%s && RuxXsdVectorAppendArray(&%s, %s, %s)' % (items, target, items, count)
        arg = args[0]
        if m.is_text and text:
            return '%s && RuxStringAssignCStr(&%s, %s)' % (arg, target, arg)
        return '%s && RuxXsdValueAssign(&%s, %s)' % (arg, target, arg)

    def record_writer(self, r):
        out, n, R = self.out, names_of(r), r.cname
        out('bool %s%s(const %s* record, const char* name, const char* prefix, const char* ns,' %
            (R, n.writer, R))
        out('        bool compact, RuxString* output)')
        out('{')
        uses_compact = any(self.writes_with_compact(m) for m in r.members) or r.base is not None
        if not uses_compact:
            out('    (void)compact;')
        out('    if (!record || !output)')
        out('        return false;')
        out('    const bool tagged = name && *name;')
        out('    if (tagged)')
        out('    {')
        out('        if (!RuxXmlWriteStartTagOpen(name, prefix, ns, output))')
        out('            return false;')
        for path, a in r.effective_attrs():
            f = field(a, path.rstrip('.'))
            write = 'RuxXsdWriteAttribute(%s, &record->%s, output)' % (c_string(a.name), f)
            if a.optional:
                out('        if ((record->%s & %s) && !%s)' % (presence(a, path.rstrip('.')), bit(a), write))
            else:
                out('        if (!%s)' % write)
            out('            return false;')
        out('        if (!RuxStringAppendChar(output, \'>\'))')
        out('            return false;')
        out('    }')
        if r.base:
            out('    if (!%s%s(&record->base_, "", nullptr, nullptr, compact, output))' %
                (r.base.cname, names_of(r.base).writer))
            out('        return false;')
        if r.text:
            out('    if (!RuxXsdWriteValue(&record->%s, "", false, output))' % r.text.cname)
            out('        return false;')
        for m in r.members:
            write = self.member_write(m)
            if m.optional and not m.repeated:
                out('    if ((record->presence_ & %s) && !%s)' % (bit(m), write))
            else:
                out('    if (!%s)' % write)
            out('        return false;')
        out('    return !tagged || RuxXmlWriteEndTag(name, prefix, output);')
        out('}')

    def writes_with_compact(self, m):
        return m.kind != 'raw'

    def member_write(self, m):
        f = 'record->' + m.cname
        if m.kind == 'raw':
            return ('RuxXsdWriteRawVector(&%s, output)' if m.repeated else
                    'RuxXsdWriteRaw(&%s, output)') % f
        name = '""' if m.kind in ('choice', 'group') else m.element_name()
        if m.repeated:
            return 'RuxXsdWriteVector(&%s, %s, compact, output)' % (f, name)
        return 'RuxXsdWriteValue(&%s, %s, compact, output)' % (f, name)

    def record_accessors(self, r):
        out, n, R = self.out, names_of(r), r.cname
        for key, result, name, param in accessor_ops(r):
            op, m, text = key
            f, p = field(m), presence(m)
            const = 'const ' if op == 'get' else ''
            args = ['%s%s* record' % (const, R)] + ([param] if param else [])
            out('%s %s%s(%s)' % (result, R, name, ', '.join(args)))
            out('{')
            if op == 'get' and text:
                out('    const RuxString* value = %s%s(record);' % (R, n.get(m)))
                out('    return value ? RuxStringCStr(value) : nullptr;')
            elif op == 'get':
                cond = 'record && (record->%s & %s)' % (p, bit(m)) if m.optional else 'record'
                out('    return %s ? const_cast<%s*>(&record->%s) : nullptr;' % (cond, m.ctype, f))
            elif text:
                out('    if (!record || !text)')
                out('        return nullptr;')
                if m.optional:
                    out('    const RuxString* stored = RuxXsdSetOptionalText(&record->%s, &record->%s, %s, text, record->allocator_);'
                        % (f, p, bit(m)))
                else:
                    out('    const RuxString* stored = RuxStringAssignCStr(&record->%s, text);' % f)
                out('    return stored ? RuxStringCStr(stored) : nullptr;')
            elif result == 'void':
                out('    if (record)')
                out('        record->%s = value;' % f)
            else:
                value = '&value' if m.by_value else 'value'
                if m.by_value:
                    out('    if (!record)')
                else:
                    out('    if (!record || !value)')
                out('        return nullptr;')
                if m.optional and m.repeated:
                    out('    record->%s |= %s;' % (p, bit(m)))
                    out('    return RuxXsdValueAssign(&record->%s, value);' % f)
                elif m.optional:
                    out('    return RuxXsdSetOptional(&record->%s, &record->%s, %s, %s);' %
                        (f, p, bit(m), value))
                else:
                    out('    return RuxXsdValueAssign(&record->%s, %s);' % (f, value))
            out('}')
        self.choice_forwarders(r)
        if r.base:
            B, name = r.base.cname, cap(r.base_name)
            op = 'AssignContent' if r.base.has_attributes() else 'Assign'
            for suffix, assign in (('', 'Assign'), ('Content', op)):
                out('%s* %sSet%s%s(%s* record, const %s* base)' % (R, R, name, suffix, R, B))
                out('{')
                out('    return record && base && %s%s(&record->base_, base) ? record : nullptr;' % (B, assign))
                out('}')

    def choice_forwarders(self, r):
        member = r.single_choice()
        if not member:
            return
        out, n, R = self.out, names_of(r), r.cname
        C = member.vtype.cname
        cn = names_of(member.vtype)
        f = 'record->' + member.cname
        for key, result, name, param in choice_forward_ops(r):
            op, alt, text = key
            if op == 'altget':
                out('%s %s%s(const %s* record)' % (result, R, name, R))
                out('{')
                cond = 'record && (record->presence_ & %s)' % bit(member) if member.optional else 'record'
                out('    return %s%s(%s ? &%s : nullptr);' % (C, cn.get(alt, text), cond, f))
                out('}')
                continue
            out('%s %s%s(%s* record, %s)' % (result, R, name, R, param))
            out('{')
            out('    if (!record)')
            out('        return nullptr;')
            if member.optional:
                out('    if (!(record->presence_ & %s))' % bit(member))
                out('    {')
                out('        %sConstructDefault(&%s, record->allocator_);' % (C, f))
                out('        record->presence_ |= %s;' % bit(member))
                out('    }')
            out('    return %s%s(&%s, %s);' % (C, cn.set(alt, text), f, param.split()[-1]))
            out('}')

    # -- descriptors and parse callbacks --

    def descriptors(self, r):
        out, R = self.out, r.cname
        self.arrays = []
        self.callbacks = []
        content = None
        if r.particle is not None:
            content = 'k%sContent' % R
            initializer = self.particle(r, r.particle)
            self.arrays.append('const RuxXsdElementDef %s = %s;' % (content, initializer))
        base = None
        if r.base or r.text:
            base = 'k%sBase' % R
            self.arrays.append('const RuxXsdElementDef %s = %s;' % (base, self.base_particle(r)))
        attrs = None
        effective = r.effective_attrs()
        if effective:
            attrs = 'k%sAttributes' % R
            entries = [self.attr_def(r, path, a) for path, a in effective]
            self.arrays.append('const RuxXsdAttrDef %s[] = {\n    %s,\n};' % (attrs, ',\n    '.join(entries)))
        out('namespace')
        out('{')
        for callback in self.callbacks:
            out(callback)
        for array in self.arrays:
            out(array)
        out('}  // namespace')
        fields = ['.name = %s' % c_string(R)]
        if base:
            fields.append('.extensionBase = &%s' % base)
        if content:
            is_choice = isinstance(r.particle, ChoiceP)
            fields.append('.%s = &%s' % ('choiceContent' if is_choice else 'sequenceContent', content))
        if attrs:
            fields.append('.attributeCount = %d' % len(effective))
            fields.append('.attributes = %s' % attrs)
        out('const RuxXsdTypeDef %s = {%s};' % (r.typedef, ', '.join(fields)))

    def particle(self, owner, p):
        """The initializer of one particle of owner's content; child arrays go to self.arrays."""
        if isinstance(p, Seq):
            children = self.child_array(owner, p.children)
            return self.element_def('RUX_XSD_KIND_SEQUENCE', '""', p.min, p.max, children=children)
        member = p.member
        if isinstance(p, GroupP):
            group = member.vtype
            children = self.child_array(group, group.particle.children)
            return self.element_def('RUX_XSD_KIND_GROUP', '""', member.min, member.max,
                                    children=children, callbacks=self.value_callbacks(owner, member))
        if isinstance(p, ChoiceP):
            choice = member.vtype
            alts = []
            for alt in choice.alts:
                alts.append(self.member_def(alt, self.store(choice, alt, choice.cname,
                                                            names_of(choice).set(alt), alt)))
            name = self.array_name()
            self.arrays.append('const RuxXsdElementDef %s[] = {\n    %s,\n};' % (name, ',\n    '.join(alts)))
            return self.element_def('RUX_XSD_KIND_CHOICE', '""', member.min, member.max,
                                    children=(len(alts), name),
                                    callbacks=self.value_callbacks(owner, member))
        return self.member_def(member, self.value_callbacks(owner, member))

    def child_array(self, owner, children):
        entries = [self.particle(owner, c) for c in children]
        name = self.array_name()
        if not entries:
            return (0, 'nullptr')
        self.arrays.append('const RuxXsdElementDef %s[] = {\n    %s,\n};' % (name, ',\n    '.join(entries)))
        return (len(entries), name)

    def array_name(self):
        return 'kParticles%d' % self.next_number()

    def member_def(self, m, callbacks):
        alias = None
        if m.alias:
            alias = 'kAlias%d' % self.next_number()
            self.arrays.append('const char* const %s[] = {%s, nullptr};' % (alias, c_string(m.alias)))
        if m.kind == 'raw':
            typedef = 'RuxXsdTypeAnyType'
        else:
            typedef = m.vtype.typedef
        return self.element_def('RUX_XSD_KIND_ELEMENT', c_string(m.name), m.min, m.max,
                                raw=m.kind == 'raw', typedef='&' + typedef, alias=alias,
                                callbacks=callbacks)

    def element_def(self, kind, name, low, high, raw=False, typedef=None, alias=None,
                    children=None, callbacks=None):
        fields = ['.kind = %s' % kind, '.name = %s' % name, '.minOccurs = %d' % low,
                  '.maxOccurs = %s' % ('RUX_XSD_UNBOUNDED' if high is None else high),
                  '.number = %d' % self.next_number()]
        if raw:
            fields.append('.raw = 1')
        if typedef:
            fields.append('.type = %s' % typedef)
        if alias:
            fields.append('.alias = %s' % alias)
        if children:
            fields.append('.childCount = %d' % children[0])
            fields.append('.children = %s' % children[1])
        if callbacks:
            fields += callbacks
        return '{%s}' % ', '.join(fields)

    def value_callbacks(self, owner, m):
        """new, store, delete (and the item callbacks of a repeated member) of owner's member m."""
        return self.store(owner, m, owner.cname, names_of(owner).set(m), m)

    def store(self, owner, m, T, setter, value_member):
        """Callbacks whose store hands the value to T's setter."""
        number = self.next_number()
        fn = 'Store%d' % number
        ctype = value_member.ctype
        body = []
        if value_member.by_value and not value_member.optional and owner.kind == 'record':
            body.append('    %s%s(static_cast<%s*>(parent), *static_cast<const %s*>(child));' %
                        (T, setter, T, ctype))
            body.append('    return 1;')
        else:
            arg = '*static_cast<const %s*>(child)' % ctype if value_member.by_value else \
                'static_cast<const %s*>(child)' % ctype
            body.append('    return %s%s(static_cast<%s*>(parent), %s) ? 1 : 0;' % (T, setter, T, arg))
        self.callbacks.append('int %s(void* parent, void* child)\n{\n%s\n}' % (fn, '\n'.join(body)))
        callbacks = ['.new_ = RuxXsdNew<%s>' % ctype, '.store = %s' % fn]
        if m.repeated:
            item = m.item_ctype
            callbacks += ['.newItem = RuxXsdNew<%s>' % item, '.delete_ = RuxXsdDelete<%s>' % ctype,
                          '.addItem = RuxXsdAddItem<%s>' % ctype,
                          '.deleteItem = RuxXsdDelete<%s>' % item]
        else:
            callbacks.append('.delete_ = RuxXsdDelete<%s>' % ctype)
        return callbacks

    def base_particle(self, r):
        fn = 'StoreBase%d' % self.next_number()
        if r.text:
            n = names_of(r)
            ctype = r.text.ctype
            setter = n.set(r.text)
            body = '    return %s%s(static_cast<%s*>(parent), static_cast<const %s*>(child)) ? 1 : 0;' % (
                r.cname, setter, r.cname, ctype)
            if r.text.by_value:
                body = '    %s%s(static_cast<%s*>(parent), *static_cast<const %s*>(child));\n    return 1;' % (
                    r.cname, setter, r.cname, ctype)
            typedef = '&' + r.text.vtype.typedef
        else:
            ctype = r.base.cname
            body = '    return %sSet%sContent(static_cast<%s*>(parent), static_cast<const %s*>(child)) ? 1 : 0;' % (
                r.cname, cap(r.base_name), r.cname, ctype)
            typedef = '&' + r.base.typedef
        self.callbacks.append('int %s(void* parent, void* child)\n{\n%s\n}' % (fn, body))
        return self.element_def('RUX_XSD_KIND_EXTENSION', '""', 1, 1, typedef=typedef,
                                callbacks=['.new_ = RuxXsdNew<%s>' % ctype, '.store = %s' % fn,
                                           '.delete_ = RuxXsdDelete<%s>' % ctype])

    def attr_def(self, r, path, a):
        n = names_of(r)
        fn = 'SetAttribute%d' % self.next_number()
        setter = '%s%s' % (r.cname, n.set(a))
        target = 'static_cast<%s*>(target)' % r.cname
        if path:
            # An inherited attribute: the setter of the record that declares it.
            owner = [rec for p, rec in r.ancestors() if p + '.' == path][0]
            setter = '%s%s' % (owner.cname, names_of(owner).set(a))
            target = '&static_cast<%s*>(target)->%s' % (r.cname, path.rstrip('.'))
        if a.is_text:
            body = ('    return %s(%s, text) ? 1 : 0;' % (setter, target))
            signature = 'int %s(void* target, const RuxString* text, RuxAllocator*)' % fn
        else:
            if a.vtype.kind == 'enum':
                convert = '%s%s(&value, text);' % (a.vtype.cname, names_of(a.vtype).enum_parse)
            else:
                convert = '%s(&value, text);' % XML2C[a.vtype.category]
            lines = ['    %s value;' % a.ctype,
                     '    RuxXsdValueConstructDefault(&value, nullptr);',
                     '    ' + convert]
            if a.optional:
                lines.append('    return %s(%s, value) ? 1 : 0;' % (setter, target))
            else:
                lines += ['    %s(%s, value);' % (setter, target), '    return 1;']
            body = '\n'.join(lines)
            signature = 'int %s(void* target, const RuxString* text, RuxAllocator*)' % fn
        self.callbacks.append('%s\n{\n%s\n}' % (signature, body))
        use = {'required': 'RUX_XSD_USE_REQUIRED', 'optional': 'RUX_XSD_USE_OPTIONAL',
               'unparsed': 'RUX_XSD_USE_UNPARSED'}[a.use]
        typedef = 'RuxXsdTypeAnyType' if a.use == 'unparsed' else a.vtype.typedef
        fields = ['.name = %s' % c_string(a.name), '.type = &%s' % typedef, '.use = %s' % use]
        if a.default is not None:
            fields += ['.hasDefault = 1', '.defaultText = %s' % c_string(a.default)]
        fields += ['.number = %d' % self.next_number(), '.set = %s' % fn]
        return '{%s}' % ', '.join(fields)

    # -- documents --

    def document(self, name, r, version):
        out, n, R = self.out, Names(self.schema.style), r.cname
        number = self.next_number()
        out('namespace')
        out('{')
        out('const RuxXsdElementDef kRoot%d = {.kind = RUX_XSD_KIND_ELEMENT, .name = %s, .minOccurs = 1, .maxOccurs = 1, .number = %d, .type = &%s, .new_ = RuxXsdNew<%s>, .delete_ = RuxXsdDelete<%s>};'
            % (number, c_string(name), number, r.typedef, R, R))
        out('const RuxXsdSchema kSchema%d = {&kRoot%d};' % (number, number))
        out('}  // namespace')
        out('const RuxXsdSchema* %sGetSchema(void)' % R)
        out('{')
        out('    return &kSchema%d;' % number)
        out('}')
        out('%s* %s%s(const char* text, size_t length, RuxAllocator* allocator)' % (R, R, n.doc_buffer))
        out('{')
        out('    return static_cast<%s*>(RuxXsdParseBuffer(text, length, &kSchema%d, allocator));' % (R, number))
        out('}')
        out('%s* %s%s(const char* text, RuxAllocator* allocator)' % (R, R, n.doc_cstr))
        out('{')
        out('    return static_cast<%s*>(RuxXsdParseCStr(text, &kSchema%d, allocator));' % (R, number))
        out('}')
        out('void %sDestroy(%s* record)' % (R, R))
        out('{')
        out('    if (!record)')
        out('        return;')
        out('    RuxAllocator* allocator = record->allocator_;')
        out('    %sDestruct(record);' % R)
        out('    RuxAllocatorDeallocate(allocator, record, sizeof *record);')
        out('}')
        prefix = c_string(self.schema.prefix) if self.schema.prefix and self.schema.tns else 'nullptr'
        ns = c_string(self.schema.tns) if self.schema.prefix and self.schema.tns else 'nullptr'
        out('bool %s%s(const %s* record, bool withNamespace, bool compact, RuxString* output)' %
            (R, n.doc_write, R))
        out('{')
        out('    return record && output &&')
        out('           %s%s(record, %s, withNamespace ? %s : nullptr,' % (R, n.writer, c_string(name), prefix))
        out('                  withNamespace ? %s : nullptr, compact, output);' % ns)
        out('}')
        if version is not None:
            path, attr = [(p, a) for p, a in r.effective_attrs() if a.name == 'version'][0]
            out('%s %s%s(void)' % (attr.ctype, R, n.version))
            out('{')
            out('    return %s;' % version)
            out('}')
            out('bool %s%s(const %s* record)' % (R, n.has_version, R))
            out('{')
            cond = ['record']
            if attr.optional:
                cond.append('(record->%s & %s)' % (presence(attr, path.rstrip('.')), bit(attr)))
            cond.append('record->%s == %s' % (field(attr, path.rstrip('.')), version))
            out('    return %s;' % ' && '.join(cond))
            out('}')

    def init(self):
        out, s = self.out, self.schema
        entries = ['{RuxUtilsInitialize, RuxUtilsUninitialize}', '{RuxOsInitialize, RuxOsUninitialize}',
                   '{RuxXmlInitialize, RuxXmlUninitialize}']
        for imported in s.imports.values():
            if imported.init:
                entries.append('{%sInitialize, %sUninitialize}' % (imported.init, imported.init))
        out('namespace')
        out('{')
        out('int32_t g_initCount = 0;')
        out('const RuxInitTable kInitTable[] = {%s};' % ', '.join(entries))
        out('}  // namespace')
        out('bool %sInitialize(void)' % s.init)
        out('{')
        out('    return RuxInitTableInitializeEx(kInitTable, &g_initCount);')
        out('}')
        out('void %sUninitialize(void)' % s.init)
        out('{')
        out('    RuxInitTableUninitializeEx(kInitTable, &g_initCount);')
        out('}')


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('schema')
    parser.add_argument('--output-dir', default='.')
    parser.add_argument('--depfile')
    args = parser.parse_args(argv)
    try:
        schema = Loader().load(args.schema)
        header = Writer()
        emit_header(schema, header)
        source = Emitter(schema).run()
    except SchemaError as error:
        print('rux_schemagen: %s' % error, file=sys.stderr)
        return 1
    os.makedirs(args.output_dir, exist_ok=True)
    header_path = os.path.join(args.output_dir, schema.stem + '.h')
    write_if_changed(header_path, header.text())
    write_if_changed(os.path.join(args.output_dir, schema.stem + '.cpp'), source)
    if args.depfile:
        inputs = schema.all_files() + [os.path.abspath(__file__)]
        with open(args.depfile, 'w', encoding='utf-8') as f:
            f.write('%s: %s\n' % (header_path.replace(' ', '\\ '),
                                  ' '.join(p.replace(' ', '\\ ') for p in inputs)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
