"""What a vocabulary consists of once its schema is read: types, members, content particles, and
the C names derived from schema names."""

import re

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


def vector_name(item):
    return 'RuxVector_' + item


# ---- Types ----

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
NUMERIC = ('int', 'uint', 'uint16', 'int64', 'uint64', 'bool')
# Vector instances the runtime declares (RuxString.h, RuxBasicContainers.h).
RUNTIME_VECTORS = {'RuxString', 'RuxBool', 'RuxInt', 'RuxInt64', 'RuxUint', 'RuxUint16',
                   'RuxUint64'}


class Enum:
    kind = 'enum'

    def __init__(self, schema, cname, values):
        self.schema, self.cname, self.ctype, self.values = schema, cname, cname, values
        self.typedef = cname + '_XsdType'
        self.wants_vector = False
        self.forward = None     # gen:forward: further names of its operations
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
        self.list_writer = None  # gen:listWriter: name of the writer of a whole list
        self.forward = None     # gen:forward: further names of its operations
        self.doc_forward = None  # gen:forward of the root element: of the document interface
        self.lenient = False    # gen:lenient: the reader does not enforce the members' minimum
        self.attr_record = None  # gen:attributeRecord: the public name of the attribute record
        self.members = []       # own element members in schema order
        self.attrs = []         # own attributes, the catch-all last
        self.wants_vector = False

    def value_members(self):
        """The members that hold element content: the simple content first, then the elements."""
        return ([self.text] if self.text else []) + self.members

    def effective_attrs(self):
        """(path, attr) of every attribute an element of this type carries, inherited first and
        the catch-all last; path is '' or the base part ('base_.', 'base_.base_.', ...)."""
        inherited = []
        if self.base:
            inherited = [('base_.' + path, a) for path, a in self.base.effective_attrs()]
        own = [('', a) for a in self.attrs]
        catch_all = [pa for pa in own + inherited if pa[1].use == 'unparsed'][:1]
        named = [pa for pa in inherited + own if pa[1].use != 'unparsed']
        return named + catch_all

    def version_attr(self):
        """(path, attr) of the attribute called version, or None."""
        found = [(p, a) for p, a in self.effective_attrs() if a.name == 'version']
        return found[0] if found else None

    def ancestors(self):
        """(path, record) of each base, nearest first."""
        result, path, base = [], 'base_', self.base
        while base:
            result.append((path, base))
            path, base = path + '.base_', base.base
        return result

    def has_attr_record(self):
        return bool(self.attrs)

    def attr_record_name(self):
        """The attribute record's struct: internal unless gen:attributeRecord names it."""
        return self.attr_record or self.cname + 'Attributes_'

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
        self.forward = None     # gen:forward: further names of its operations
        self.wants_vector = False

    def kind_constant(self, alt):
        member = ident(alt.name).rstrip('_')
        if self.schema.names and self.schema.names['kindConstant'] == 'lowerFirst':
            member = member[0].lower() + member[1:]
        return self.cname.upper() + '_' + member


# ---- Members ----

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
        return self.vtype.kind == 'enum' or (self.vtype.kind == 'simple' and
                                             self.vtype.category in NUMERIC)

    @property
    def typedef(self):
        return 'RuxXsdTypeAnyType' if self.kind == 'raw' else self.vtype.typedef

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


# Where a member lives inside the record, for the C expressions of the emitters.

def field(m, path=''):
    prefix = (path + '.') if path else ''
    return prefix + ('attributes_.' if m.is_attr else '') + m.cname


def presence(m, path=''):
    prefix = (path + '.') if path else ''
    return prefix + ('attributes_.presence_' if m.is_attr else 'presence_')


def bit(m):
    return '0x%Xu' % (1 << m.bit)


# ---- Content particles ----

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
    """Whether something that takes any element stands before a member it would hide. A choice
    with a catch-all alternative may be followed by catch-alls only: once it holds a known
    alternative, an unknown element after it goes to the next catch-all; once it holds kept XML,
    that alternative takes the rest, and nothing readable is lost either way."""
    if not isinstance(particle, Seq):
        return False
    for i, child in enumerate(particle.children[:-1]):
        if not catches_all(child):
            continue
        rest = particle.children[i + 1:]
        if not (isinstance(child, ChoiceP) and all(is_bare_catch_all(r) for r in rest)):
            return True
    return any(catches_all_before_end(c) for c in particle.children)


def is_bare_catch_all(particle):
    return not isinstance(particle, (Seq, GroupP, ChoiceP)) and particle.member.kind == 'raw'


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


class Schema:
    """One vocabulary: its file, its annotations, and its types in the order they were built."""

    def __init__(self, path, stem):
        self.path, self.stem = path, stem
        self.tns = None
        self.style = 'encode'
        self.also = None    # the other family, whose names forward to this one's
        self.names = None   # the words of the family with gen:names over them
        self.bare_prefix = None  # gen:barePrefix
        self.prefix = None
        self.init = None
        self.imports = {}   # namespace URI -> Schema
        self.types = {}     # schema name -> type (a Simple where the name only restricts one)
        self.ordered = []   # every type this schema declares, in creation order
        self.roots = []     # (element name, record, version)

    def all_files(self):
        """The schema file and every file it imports, directly or not."""
        result = [self.path]
        for imported in self.imports.values():
            result += [f for f in imported.all_files() if f not in result]
        return result
