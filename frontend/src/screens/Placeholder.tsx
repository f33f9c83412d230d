interface Props {
  title: string;
  note: string;
}

/** Stand-in for a screen whose feature has not landed yet. */
export function Placeholder({ title, note }: Props) {
  return (
    <section className="screen">
      <h1>{title}</h1>
      <p className="muted">{note}</p>
    </section>
  );
}
