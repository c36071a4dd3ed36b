"""The writers: per type, the operation that appends a value as XML with the writing primitives
(RuxXmlWriter.h). Elements are always written with a start and an end tag; only the element the
caller names gets the prefix and namespace; the compact flag picks short aliases all the way
down."""

from .model import bit, c_string, field, presence
from .naming import names_of

# ---- Tags: the end tag carries the prefix exactly when the start tag did ----

def start_tag(schema, left_open):
    """The primitive that opens a named element's start tag: with gen:barePrefix a prefix without a
    namespace is written too (the element stands inside one that declares it)."""
    if schema.bare_prefix:
        return 'RuxXmlWriteBareStartTagOpen' if left_open else 'RuxXmlWriteBareStartTag'
    return 'RuxXmlWriteStartTagOpen' if left_open else 'RuxXmlWriteStartTag'


def end_prefix(schema):
    if schema.bare_prefix:
        return 'prefix'
    return 'ns && *ns ? prefix : nullptr'


# ---- Enumerations: the value's text between the tags ----


def declare_enum_writer(e, out):
    n, E = names_of(e), e.cname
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


def define_enum_writer(e, out):
    n, E = names_of(e), e.cname
    out('bool %s%s(%s value, const char* name, const char* prefix, const char* ns, bool,' %
        (E, n.writer, E))
    out('        RuxString* output)')
    out('{')
    if n.append_null_out_of_range:
        # The append answers null for a value out of range: the element is then written empty.
        append = '(static_cast<uint32_t>(value) >= %d || %s%s(value, output))' % (
            len(e.values), E, n.enum_append)
    else:
        append = '%s%s(value, output)' % (E, n.enum_append)
    out('    return %s(name, prefix, ns, output) && %s &&' % (start_tag(e.schema, False), append))
    out('           RuxXmlWriteEndTag(name, %s, output);' % end_prefix(e.schema))
    out('}')


# ---- Choices: the alternative held, as its own element ----

def declare_choice_writer(c, out):
    C = c.cname
    out('// Writes the alternative held as its element (the name given is not used); kind 0 writes')
    out('// nothing.')
    out('bool %s%s(const %s* choice, const char* name, const char* prefix, const char* ns,' %
        (C, names_of(c).writer, C))
    out('        bool compact, RuxString* output);')


def define_choice_writer(c, out):
    C = c.cname
    out('bool %s%s(const %s* choice, const char*, const char*, const char*, bool compact,' %
        (C, names_of(c).writer, C))
    out('        RuxString* output)')
    out('{')
    out('    if (!choice || !output)')
    out('        return false;')
    out('    switch (choice->kind_)')
    out('    {')
    for alt in c.alts:
        out('        case %s:' % c.kind_constant(alt))
        if alt.kind == 'raw':
            out('            return %s(&choice->value_.%s, output);' %
                ('RuxXsdWriteRawVector' if alt.repeated else 'RuxXsdWriteRaw', alt.cname))
        elif alt.repeated:
            out('            return RuxXsdWriteVector(&choice->value_.%s, %s, compact, output);' %
                (alt.cname, alt.element_name()))
        else:
            out('            return RuxXsdWriteValue(&choice->value_.%s, %s, compact, output);' %
                (alt.cname, alt.element_name()))
    out('        default:')
    out('            return true;')
    out('    }')
    out('}')


# ---- Records: tag and attributes when named, then the base part, then the members ----

def declare_record_writer(r, out):
    R = r.cname
    out('bool %s%s(const %s* record, const char* name, const char* prefix, const char* ns,' %
        (R, names_of(r).writer, R))
    out('        bool compact, RuxString* output);')


def define_record_writer(r, out):
    R = r.cname
    out('bool %s%s(const %s* record, const char* name, const char* prefix, const char* ns,' %
        (R, names_of(r).writer, R))
    out('        bool compact, RuxString* output)')
    out('{')
    # Kept XML is written as it was read; every other member passes the flag on.
    if r.base is None and all(m.kind == 'raw' for m in r.members):
        out('    (void)compact;')
    out('    if (!record || !output)')
    out('        return false;')
    out('    const bool tagged = name && *name;')
    out('    if (tagged)')
    out('    {')
    out('        if (!%s(name, prefix, ns, output))' % start_tag(r.schema, True))
    out('            return false;')
    for path, a in r.effective_attrs():
        path = path.rstrip('.')
        write = 'RuxXsdWriteAttribute(%s, &record->%s, output)' % (c_string(a.name), field(a, path))
        if a.optional:
            out('        if ((record->%s & %s) && !%s)' % (presence(a, path), bit(a), write))
        else:
            out('        if (!%s)' % write)
        out('            return false;')
    out('        if (!RuxStringAppendChar(output, \'>\'))')
    out('            return false;')
    out('    }')
    if r.base:
        # The base part's elements, without a tag of its own.
        out('    if (!%s%s(&record->base_, "", nullptr, nullptr, compact, output))' %
            (r.base.cname, names_of(r.base).writer))
        out('        return false;')
    if r.text:
        out('    if (!RuxXsdWriteValue(&record->%s, "", false, output))' % r.text.cname)
        out('        return false;')
    for m in r.members:
        write = member_write(m)
        if m.optional and not m.repeated:
            out('    if ((record->presence_ & %s) && !%s)' % (bit(m), write))
        else:
            out('    if (!%s)' % write)
        out('        return false;')
    out('    return !tagged || RuxXmlWriteEndTag(name, %s, output);' % end_prefix(r.schema))
    out('}')


def member_write(m):
    """The C call that writes member m of a record: kept XML as stored, a choice or group without
    a tag of its own (its elements carry theirs), anything else as the element it was read from."""
    f = 'record->' + m.cname
    if m.kind == 'raw':
        return ('RuxXsdWriteRawVector(&%s, output)' if m.repeated else
                'RuxXsdWriteRaw(&%s, output)') % f
    name = '""' if m.kind in ('choice', 'group') else m.element_name()
    if m.repeated:
        return 'RuxXsdWriteVector(&%s, %s, compact, output)' % (f, name)
    return 'RuxXsdWriteValue(&%s, %s, compact, output)' % (f, name)
