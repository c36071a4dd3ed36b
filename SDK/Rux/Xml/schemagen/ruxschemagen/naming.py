"""The names and C signatures of the generated operations.

Every operation a record offers for its members is listed once here, as an Op, and both the header
and the implementation are written from that list; so a name is decided in one place, and two
operations that would share a name are refused before anything is written."""

import re
from collections import namedtuple

from .model import SchemaError, cap, ident

# key: ('get' | 'set' | 'altget' | 'altset', member, text form) identifies the operation in either
# name family; result and param are C declarations (param None for a getter).
Op = namedtuple('Op', 'key result name param')


# The naming table's roles (gen:names) and what each family calls them. Suffix roles may be empty;
# the others are whole operation names after the type's name; behaviour roles take one of their
# words.
SUFFIX_ROLES = ('textGet', 'stringGet', 'textSet', 'stringSet')
NAME_ROLES = ('construct', 'constructText', 'defaultCtor', 'assignContent', 'writer', 'enumParse',
              'enumAppend', 'enumName', 'choiceKind', 'choiceKindName', 'choiceKindType',
              'docParseBuffer', 'docParseCStr', 'docDestroy', 'docWrite')
BEHAVIOUR_ROLES = {'kindConstant': ('asWritten', 'lowerFirst'),
                   'enumAppendOutOfRange': ('output', 'null'),
                   'valueSetterResult': ('void', 'member'),
                   'assignContentOn': ('attributes', 'everyType')}
FAMILIES = {
    'encode': dict(textGet='', stringGet='WithString_', textSet='', stringSet='WithString_',
                   construct='ConstructWithString_', constructText='Construct',
                   defaultCtor='ConstructDefaultInternal_', writer='Encode', enumParse='Xml2C',
                   enumAppend='C2Xml', docParseBuffer='CreateFromXml',
                   docParseCStr='CreateFromXml', docWrite='EncodeRoot'),
    'write': dict(textGet='CStr', stringGet='', textSet='CStr', stringSet='',
                  construct='Construct', constructText='ConstructCStr',
                  defaultCtor='ConstructDefault', writer='Write', enumParse='Parse',
                  enumAppend='Append', docParseBuffer='ParseBuffer', docParseCStr='ParseCStr',
                  docWrite='WriteDocument'),
}
COMMON = dict(assignContent='AssignContent', enumName='GetName', choiceKind='GetKind',
              choiceKindName='GetName', choiceKindType=None, docDestroy='Destroy',
              kindConstant='asWritten', enumAppendOutOfRange='output', valueSetterResult='void',
              assignContentOn='attributes')

# Names that one type's operations must not share: the roles with the fixed names beside them.
# The two document parsers differ in their parameters, so they may share a name.
CLASH_GROUPS = (
    (('textGet', 'stringGet'), ()),
    (('textSet', 'stringSet'), ()),
    (('construct', 'constructText', 'defaultCtor', 'assignContent', 'writer', 'docParseBuffer',
      'docDestroy', 'docWrite'), ('ConstructCopy', 'Assign', 'Destruct', 'Equal', 'Less',
                                  'GetSchema')),
    (('construct', 'constructText', 'defaultCtor', 'assignContent', 'writer', 'docParseCStr',
      'docDestroy', 'docWrite'), ()),
    (('enumParse', 'enumAppend', 'enumName', 'writer'),
     ('ConstructDefault', 'ConstructCopy', 'Assign', 'Destruct', 'Validate')),
    (('choiceKind', 'choiceKindName', 'writer'),
     ('ConstructDefault', 'ConstructCopy', 'Assign', 'Destruct', 'Equal', 'Less')),
)

IDENTIFIER = re.compile(r'[A-Za-z_][A-Za-z0-9_]*\Z')


def naming_table(style, text, path):
    """The words of the family style with the gen:names table text over them; SchemaError for an
    unknown role or word, a role given twice, or two roles that would give one name."""
    words = dict(COMMON, **FAMILIES[style])
    given = set()
    for pair in (text or '').split():
        role, eq, word = pair.partition('=')
        if not eq:
            raise SchemaError('%s: gen:names takes role=word pairs, not "%s"' % (path, pair))
        if role in given:
            raise SchemaError('%s: gen:names gives %s twice' % (path, role))
        given.add(role)
        if role in BEHAVIOUR_ROLES:
            if word not in BEHAVIOUR_ROLES[role]:
                raise SchemaError('%s: gen:names: %s is %s, not "%s"' %
                                  (path, role, ' or '.join(BEHAVIOUR_ROLES[role]), word))
        elif role in SUFFIX_ROLES or role in NAME_ROLES:
            if not (word == '' and role in SUFFIX_ROLES) and not IDENTIFIER.match(word):
                raise SchemaError('%s: gen:names: "%s" is no name for %s' % (path, word, role))
        else:
            raise SchemaError('%s: gen:names: unknown role %s' % (path, role))
        words[role] = word
    for roles, fixed in CLASH_GROUPS:
        seen = dict((name, name) for name in fixed)
        for role in roles:
            name = words[role]
            if name in seen:
                raise SchemaError('%s: gen:names: %s and %s would both give %s' %
                                  (path, seen[name], role, name or 'the bare name'))
            seen[name] = role
    return words


class Names:
    """The names of one vocabulary's operations. "encode": Construct takes texts, Set/Get of strings
    use texts and the suffix WithString_ marks RuxString forms, writers are Encode/EncodeRoot.
    "write": Construct and Set take RuxString, the suffix CStr marks text forms, writers are
    Write/WriteDocument. A naming table (gen:names, already checked) replaces words of either."""

    def __init__(self, style, table=None):
        self.encode = style == 'encode'
        w = self.words = table or naming_table(style, None, '')
        self.writer = w['writer']
        self.default_ctor = w['defaultCtor']
        self.assign_content = w['assignContent']
        self.enum_parse = w['enumParse']
        self.enum_append = w['enumAppend']
        self.enum_name = w['enumName']
        self.choice_kind = w['choiceKind']
        self.choice_kind_name = w['choiceKindName']
        self.choice_kind_type = w['choiceKindType']
        self.doc_buffer = w['docParseBuffer']
        self.doc_cstr = w['docParseCStr']
        self.doc_destroy = w['docDestroy']
        self.doc_write = w['docWrite']
        self.append_null_out_of_range = w['enumAppendOutOfRange'] == 'null'
        self.setter_returns_member = w['valueSetterResult'] == 'member'
        self.assign_content_everywhere = w['assignContentOn'] == 'everyType'
        self.version = 'GetProtocolVersion' if self.encode else 'GetLocalVersion'
        self.has_version = 'HasSupportedVersion' if self.encode else 'IsVersionSupported'

    def constructors(self):
        """(name, takes texts) of Construct and of its other string form, the family's own first."""
        w = self.words
        if self.encode:
            return [(w['constructText'], True), (w['construct'], False)]
        return [(w['construct'], False), (w['constructText'], True)]

    def member(self, m):
        # The catch-all keeps its own name: unparsedAttr, not unparsedAttrAttribute.
        suffix = m.is_attr and self.encode and m.use != 'unparsed'
        return cap(m.cname) + ('Attribute' if suffix else '')

    def get(self, m, text=False):
        base = 'Get' + self.member(m)
        if not m.is_text:
            return base
        return base + self.words['textGet' if text else 'stringGet']

    def set(self, m, text=False):
        base = 'Set' + self.member(m)
        if text:
            return base + self.words['textSet']
        return base + self.words['stringSet'] if m.is_text or m.is_text_vector else base

    def alt_construct(self, alt, text=False):
        base = 'Construct' + cap(alt.cname)
        if not alt.is_text:
            return base
        return base + self.words['textSet' if text else 'stringSet']

    def of(self, key):
        """The name of the operation that key identifies, in this family."""
        op, m, text = key
        return self.get(m, text) if op in ('get', 'altget') else self.set(m, text)


def has_assign_content(r):
    """Whether the record type gets the assignment that keeps attributes: on a type with
    attributes always, on every other type under assignContentOn=everyType (it equals Assign)."""
    return r.has_attributes() or names_of(r).assign_content_everywhere


def names_of(t):
    return Names(t.schema.style, t.schema.names)


# ---- C types of parameters and results ----

def pointer_type(m):
    return m.ctype + '*'


def value_param(m, name='value'):
    return '%s %s' % (m.ctype, name) if m.by_value else 'const %s* %s' % (m.ctype, name)


def receiver(key, type_name):
    """The record parameter of an operation: const for the getters."""
    return '%s%s* record' % ('const ' if key[0] in ('get', 'altget') else '', type_name)


# ---- Accessors ----

def member_ops(ops, n, m, kind):
    """Get and Set of member m (and their text forms) under the kind 'get'/'set' or
    'altget'/'altset'."""
    get, set_ = kind
    ops.append(Op((get, m, False), pointer_type(m), n.get(m), None))
    if m.is_text:
        ops.append(Op((get, m, True), 'const char*', n.get(m, True), None))
    if set_ == 'set' and m.by_value and not m.optional and not n.setter_returns_member:
        setter_result = 'void'
    else:
        setter_result = pointer_type(m)
    ops.append(Op((set_, m, False), setter_result, n.set(m), value_param(m)))
    if m.is_text:
        ops.append(Op((set_, m, True), 'const char*', n.set(m, True), 'const char* text'))


def accessor_ops(record):
    """Get and Set of the record's own simple content, elements and attributes."""
    n, ops = names_of(record), []
    for m in record.value_members() + record.attrs:
        member_ops(ops, n, m, ('get', 'set'))
    return ops


def choice_forward_ops(record):
    """Get and Set of each alternative through the record, for a type whose content is one
    choice."""
    member = record.single_choice()
    if not member:
        return []
    n, ops = names_of(record), []
    for alt in member.vtype.alts:
        member_ops(ops, n, alt, ('altget', 'altset'))
    return ops


def record_ops(record):
    """The accessors a record declares itself, refused when two would share a name."""
    ops = accessor_ops(record) + choice_forward_ops(record)
    taken = [op.name for op in ops]
    for name in taken:
        if taken.count(name) > 1:
            raise SchemaError('%s: two operations would be called %s%s (use gen:name)' %
                              (record.schema.path, record.cname, name))
    return ops


def inherited_ops(record):
    """(path, ancestor, op, name here) of every accessor of the bases' members that the record
    forwards, nearest base first; refused where one would hide an accessor of the record."""
    n = names_of(record)
    taken = set(op.name for op in record_ops(record))
    result = []
    for path, ancestor in record.ancestors():
        for op in accessor_ops(ancestor):
            mine = n.of(op.key)
            if mine in taken:
                raise SchemaError('%s: %s%s would hide the base\'s accessor' %
                                  (record.schema.path, record.cname, mine))
            taken.add(mine)
            result.append((path, ancestor, op, mine))
    return result


# ---- Constructors ----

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
    required = [m for m in record.value_members() if not m.optional] + \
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


def constructors(record, names=None):
    """(name, takes texts, params, stores) of each Construct form the record offers (in its own
    family, or the one given); the second string form only where some argument is a string."""
    result, names = [], names or names_of(record)
    for name, text in names.constructors():
        params, stores = constructor_params(record, text)
        if name != names.constructors()[0][0] and not any(m.is_text or m.is_text_vector for _, m, _ in
                                           constructor_params(record, True)[1]):
            continue
        result.append((name, text, params, stores))
    return result
