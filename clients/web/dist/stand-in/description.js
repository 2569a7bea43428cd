// The parts of the host's interface description the stand-in works from. The stand-in takes
// the commands' arguments, their error texts and the bridge's texts from the description, so
// that it says what the host says.
// Fills a pattern's {name} places.
export function fill(pattern, values) {
    return pattern.replace(/\{([a-z]+)\}/g, (whole, name) => values[name] ?? whole);
}
export function bridgeText(description, condition, values) {
    const row = description.bridgeErrors.find((entry) => entry.condition === condition);
    if (!row)
        throw new Error(`the interface description has no bridge error ${condition}`);
    return fill(row.pattern, values);
}
export function commandSpec(description, name) {
    return description.commands.find((command) => command.name === name);
}
