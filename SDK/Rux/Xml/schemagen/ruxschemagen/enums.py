"""Enumerations: a 32-bit enum numbered in schema order, its text conversions and its plain value
operations."""

from . import descriptors, families, writers
from .model import c_string
from .naming import names_of
from .values import declare_vector


def declare(e, out):
    n, E = names_of(e), e.cname
    values = ', '.join('"%s" %d' % (v, i) for i, v in enumerate(e.values))
    out('// Enumeration %s: %s.' % (E, values))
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
    if n.append_null_out_of_range:
        out('// Appends the text of the value; null, appending nothing, for a value out of range.')
    else:
        out('// Appends the text of the value; nothing for a value out of range.')
    out('RuxString* %s%s(%s value, RuxString* output);' % (E, n.enum_append, E))
    out('// The text of the value; "ERROR!" for a value out of range.')
    out('const char* %s%s(%s value);' % (E, n.enum_name, E))
    out('bool %sValidate(const %s* value);' % (E, E))
    writers.declare_enum_writer(e, out)
    descriptors.declare_type(e, out)
    declare_vector(e, out)
    families.declare_enum(e, out)


def define(e, out):
    n, E, count = names_of(e), e.cname, len(e.values)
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
    for operation in ('ConstructCopy', 'Assign'):
        out('%s* %s%s(%s* value, const %s* source)' % (E, E, operation, E, E))
        out('{')
        out('    *value = *source;')
        out('    return value;')
        out('}')
    out('void %sDestruct(%s*) {}' % (E, E))
    out('void %s%s(%s* value, const RuxString* text)' % (E, n.enum_parse, E))
    out('{')
    out('    for (uint32_t i = 0; i < %d; ++i)' % count)
    out('    {')
    out('        if (RuxStringEqualCStr(text, k%sTexts[i]))' % E)
    out('        {')
    out('            *value = static_cast<%s>(i);' % E)
    out('            return;')
    out('        }')
    out('    }')
    out('}')
    out('const char* %s%s(%s value)' % (E, n.enum_name, E))
    out('{')
    out('    return static_cast<uint32_t>(value) < %d ? k%sTexts[value] : "ERROR!";' % (count, E))
    out('}')
    out('RuxString* %s%s(%s value, RuxString* output)' % (E, n.enum_append, E))
    out('{')
    out('    return static_cast<uint32_t>(value) < %d ? RuxStringAppendCStr(output, k%sTexts[value])'
        % (count, E))
    out('                                        : %s;' %
        ('nullptr' if n.append_null_out_of_range else 'output'))
    out('}')
    out('bool %sValidate(const %s*)' % (E, E))
    out('{')
    out('    return true;')
    out('}')
    writers.define_enum_writer(e, out)
    out()
    descriptors.define_enum(e, out)
