"""Choices: a record of kind (0 when empty, then the alternatives in schema order) and a union
holding the alternative of that kind, with the allocator later copies use."""

from . import families, writers
from .model import c_string
from .naming import names_of, pointer_type, value_param
from .values import declare_equal_less, declare_value_ops, declare_vector, define_equal_less


def declare(c, out):
    n, C = names_of(c), c.cname
    out('// Choice %s: kind 0 when empty, else one of these alternatives.' % C)
    out('enum %s: uint32_t' % (C + n.choice_kind_type + ' ' if n.choice_kind_type else ''))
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
    out('uint32_t %s%s(const %s* choice);' % (C, n.choice_kind, C))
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
    declare_equal_less(C, out)
    writers.declare_choice_writer(c, out)
    out('// "%s" and so on; "Unknown enum" for 0 and for values beyond the last.' %
        c.kind_constant(c.alts[0]))
    out('const char* %s%s(uint32_t kind);' % (C, n.choice_kind_name))
    declare_value_ops(C, n.writer, 'ConstructDefault', out)
    declare_vector(c, out)
    families.declare_choice(c, out)


def switch_on_kind(c, out, indent, kind, case, default):
    """A switch over the kinds of c: case(alt) gives the lines of each alternative."""
    pad = ' ' * indent
    out('%sswitch (%s)' % (pad, kind))
    out('%s{' % pad)
    for alt in c.alts:
        out('%s    case %s:' % (pad, c.kind_constant(alt)))
        for line in case(alt):
            out('%s        %s' % (pad, line))
    out('%s    default:' % pad)
    for line in default:
        out('%s        %s' % (pad, line))
    out('%s}' % pad)


def define(c, out):
    n, C = names_of(c), c.cname
    out('namespace')
    out('{')
    out('// Copies the alternative of the given kind into empty storage.')
    out('bool CopyAlternative(decltype(%s::value_)* to, uint32_t kind, const decltype(%s::value_)* from)'
        % (C, C))
    out('{')
    switch_on_kind(c, out, 4, 'kind', lambda alt: [
        'return RuxXsdValueCopy(&to->%s, &from->%s) != nullptr;' % (alt.cname, alt.cname)],
        ['return true;'])
    out('}')
    out('void DestructAlternative(%s* choice)' % C)
    out('{')
    switch_on_kind(c, out, 4, 'choice->kind_', lambda alt: [
        'RuxXsdValueDestruct(&choice->value_.%s);' % alt.cname, 'break;'], ['break;'])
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
        define_alternative(c, alt, out)
    out('uint32_t %s%s(const %s* choice)' % (C, n.choice_kind, C))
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
    switch_on_kind(c, out, 8, 'source->kind_', lambda alt: [
        'return RuxXsdValueAssign(&choice->value_.%s, &source->value_.%s) ? choice : nullptr;' %
        (alt.cname, alt.cname)], ['return choice;'])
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
    switch_on_kind(c, out, 4, 'a->kind_', lambda alt: [
        'return RuxXsdValueCompare(&a->value_.%s, &b->value_.%s);' % (alt.cname, alt.cname)],
        ['return 0;'])
    out('}')
    define_equal_less(C, out)
    writers.define_choice_writer(c, out)
    out('const char* %s%s(uint32_t kind)' % (C, n.choice_kind_name))
    out('{')
    out('    return kind >= 1 && kind <= %d ? k%sNames[kind - 1] : "Unknown enum";' %
        (len(c.alts), C))
    out('}')


def define_alternative(c, alt, out):
    """Construct, Get and Set of one alternative, with their text forms for a string."""
    n, C, K = names_of(c), c.cname, c.kind_constant(alt)
    out('%s* %s%s(%s* choice, %s, RuxAllocator* allocator)' %
        (C, C, n.alt_construct(alt), C, value_param(alt)))
    out('{')
    out('    %sConstructDefault(choice, allocator);' % C)
    out('    return %s%s(choice, value) ? choice : nullptr;' % (C, n.set(alt)))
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
    out('    if (!choice%s)' % ('' if alt.by_value else ' || !value'))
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
